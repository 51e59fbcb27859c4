// Dialogs 130 (update offer) and 131 (self-update result). Their resource
// texts are placeholders; the real captions and texts are set here when the
// dialogs open.
#include <windows.h>

#include "platform/platform_setup.h"
// The two after windows.h: they need its types.
#include <commctrl.h>
#include <shellapi.h>

#include <cctype>
#include <string>
#include <utility>

#include "platform/path.h"
#include "ui/resources/dialog_ids.h"
#include "ui/win_dialogs.h"

namespace orn::Updater::win {

namespace {

HWND control(HWND dialog, int id) {
    return GetDlgItem(dialog, id);
}

void set_text(HWND window, const std::string& utf8) {
    SetWindowTextW(window, to_native(utf8).c_str());
}

// Puts a new link control with `markup` where `link` is. A link made with
// its text keeps the anchor's target everywhere; Wine's drops href from a
// text set after the control has a font, which the dialog gives it at once.
void replace_link(HWND dialog, HWND link, const std::string& markup) {
    RECT r;
    GetWindowRect(link, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(link, GWL_STYLE));
    const auto font = static_cast<WPARAM>(SendMessageW(link, WM_GETFONT, 0, 0));
    HWND fresh = CreateWindowExW(0, WC_LINK, to_native(markup).c_str(), style, r.left, r.top,
                                 r.right - r.left, r.bottom - r.top, dialog,
                                 reinterpret_cast<HMENU>(ZYT_CONTROL_CHANGELOG_LINK),
                                 GetModuleHandleW(nullptr), nullptr);
    if (!fresh) {
        set_text(link, markup);
        return;
    }
    // Same place in the tab order as the old one, which stays, hidden and
    // without its id: destroying it would delete the dialog's font in Wine.
    SetWindowPos(fresh, link, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ShowWindow(link, SW_HIDE);
    EnableWindow(link, FALSE);
    SetWindowLongPtrW(link, GWLP_ID, 0);
    SendMessageW(fresh, WM_SETFONT, font, FALSE);
}

void init_offer(HWND dialog, const UpdateOffer& offer) {
    set_text(dialog, "New version is available");
    set_text(static_cast<HWND>(static_text(dialog)),
             "Do you want to update to " + offer.offered_version +
                 " ?\n\nCurrently installed version is " + offer.installed_version);
    set_text(control(dialog, IDOK), "Update Now!");
    set_text(control(dialog, IDCANCEL), "Later...");
    HWND link = control(dialog, ZYT_CONTROL_CHANGELOG_LINK);
    if (offer.changelog_url.empty()) {
        EnableWindow(link, FALSE);
        set_text(link, "Changelog is not available");
    } else {
        replace_link(dialog, link, "<a href=\"" + offer.changelog_url + "\">View Changelog</a>");
    }
}

// Buttons 1 and 2 (also Enter and Escape) end a dialog with their id.
INT_PTR ended_by_button(HWND dialog, WPARAM wparam) {
    if (LOWORD(wparam) != IDOK && LOWORD(wparam) != IDCANCEL) return FALSE;
    EndDialog(dialog, LOWORD(wparam));
    return TRUE;
}

INT_PTR CALLBACK offer_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG: {
            const auto* offer = reinterpret_cast<const UpdateOffer*>(lparam);
            SetWindowLongPtrW(dialog, GWLP_USERDATA, lparam);
            init_offer(dialog, *offer);
            return TRUE;
        }
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lparam);
            if (header->idFrom != ZYT_CONTROL_CHANGELOG_LINK ||
                (header->code != NM_CLICK && header->code != NM_RETURN))
                return FALSE;
            // The target is the offer's own URL, not the markup's, which a
            // quotation mark in the URL could have cut short.
            const auto* offer =
                reinterpret_cast<const UpdateOffer*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
            if (offer && is_web_link(offer->changelog_url))
                ShellExecuteW(nullptr, L"open", to_native(offer->changelog_url).c_str(), nullptr,
                              nullptr, SW_SHOWNORMAL);
            return TRUE;
        }
        case WM_COMMAND:
            return ended_by_button(dialog, wparam);
    }
    return FALSE;
}

using SelfUpdated = std::pair<const std::string*, const std::string*>;

INT_PTR CALLBACK self_updated_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG: {
            const auto* texts = reinterpret_cast<const SelfUpdated*>(lparam);
            set_text(dialog, "Self update succeeded");
            set_text(static_cast<HWND>(static_text(dialog)),
                     "Welcome to ZYT_Updater " + *texts->first);
            HWND proceed = control(dialog, IDOK);
            set_text(proceed, "Proceed");
            set_text(control(dialog, ZYT_CONTROL_CHANGELOG_TEXT), *texts->second);
            // Focus on the button, not the edit (which would show its whole
            // text selected), so Enter proceeds at once.
            SetFocus(proceed);
            return FALSE;
        }
        case WM_COMMAND:
            return ended_by_button(dialog, wparam);
    }
    return FALSE;
}

}  // namespace

intptr_t run_update_offer(const UpdateOffer& offer) {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LINK_CLASS};
    InitCommonControlsEx(&controls);
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(ZYT_DIALOG_UPDATE_OFFER),
                           nullptr, offer_proc, reinterpret_cast<LPARAM>(&offer));
}

void run_self_updated(const std::string& version, const std::string& changelog) {
    SelfUpdated texts{&version, &changelog};
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(ZYT_DIALOG_SELF_UPDATED), nullptr,
                    self_updated_proc, reinterpret_cast<LPARAM>(&texts));
}

void* static_text(void* dialog) {
    for (HWND child = GetWindow(static_cast<HWND>(dialog), GW_CHILD); child;
         child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[16];
        if (GetClassNameW(child, name, 16) && lstrcmpiW(name, L"Static") == 0) return child;
    }
    return nullptr;
}

bool is_web_link(const std::string& url) {
    std::string scheme;
    size_t i = 0;
    while (i < url.size() && std::isalpha(static_cast<unsigned char>(url[i])))
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(url[i++])));
    if (scheme != "http" && scheme != "https") return false;
    if (url.compare(i, 3, "://") != 0) return false;
    return i + 3 < url.size() && url[i + 3] != '/';
}

}  // namespace orn::Updater::win
