/*
 * Settles whether an offered update is taken: an answer from the command line is used and
 * announced, otherwise the controller asks, and either kind of "no" reports the version kept.
 */
#include "app/offer_answer.h"

namespace orn::Updater {

bool answer_offer(Controller& controller, const std::optional<bool>& given,
                  const UpdateOffer& offer) {
    bool yes;
    if (given) {
        yes = *given;
        controller.show_result(yes ? "Taking the update to " + offer.offered_version + " (--yes)."
                                   : "Version " + offer.offered_version + " is available (--no).");
    } else {
        yes = controller.ask_update(offer);
    }
    if (!yes) controller.show_result("Keeping version " + offer.installed_version + ".");
    return yes;
}

}  // namespace orn::Updater
