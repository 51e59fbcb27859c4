/*
 * Drives a fixed set of reusable easy handles through one multi handle. add() only queues; run()
 * moves queued requests into idle slots, lets libcurl work, passes each completed transfer to
 * finish(), refills the freed slots and then looks at the paused ones. running_ counts the busy
 * slots and keeps the loop going, so whatever takes a handle out of the multi must also correct
 * it. However run() ends, a guard calls drop_all(), which empties the queue and the busy slots.
 */
#include "net/transfer_pool.h"

#include <curl/curl.h>

#include <optional>
#include <stdexcept>
#include <utility>

#include "net/curl_transfer.h"

namespace orn::Updater {

// One easy handle, reused transfer after transfer; busy while in the multi.
struct TransferPool::Slot {
    CURL* easy = nullptr;
    // Holds a value only while a transfer is under way, since it refers to that transfer's sink.
    std::optional<curl_transfer::Context> ctx;
    std::string url;
    Done done;
    bool busy = false;

    Slot() : easy(curl_transfer::new_handle()) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        // Leads from a completion message back to its slot. The slot's address must therefore stay
        // fixed, which is why slots are uncopyable and held by unique_ptr.
        curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    }
    ~Slot() { curl_easy_cleanup(easy); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
};

namespace {

// How long one wait for network activity may last: the cancel check between
// waits is as prompt as this.
constexpr int kPollMilliseconds = 100;
// While a transfer waits for its sink, how soon it is looked at again: a
// sink's worker frees a block of a MiB in about a millisecond.
constexpr int kPausedPollMilliseconds = 1;

CURLM* as_multi(void* p) {
    return static_cast<CURLM*>(p);
}

}  // namespace

TransferPool::TransferPool(Controller& controller, size_t limit)
    : controller_(controller), multi_(nullptr) {
    curl_global_init(CURL_GLOBAL_ALL);
    multi_ = curl_multi_init();
    if (!multi_) {
        curl_global_cleanup();
        throw std::runtime_error("CURL init failed");
    }
    const long n = static_cast<long>(limit < 1 ? 1 : limit);
    curl_multi_setopt(as_multi(multi_), CURLMOPT_MAX_TOTAL_CONNECTIONS, n);
    curl_multi_setopt(as_multi(multi_), CURLMOPT_MAXCONNECTS, n);
    try {
        for (long i = 0; i < n; ++i) slots_.push_back(std::make_unique<Slot>());
    } catch (...) {
        // A constructor that throws gets no destructor call, so everything made so far is released
        // here by hand.
        slots_.clear();
        curl_multi_cleanup(as_multi(multi_));
        curl_global_cleanup();
        throw;
    }
    // Gives the handles the default settings, so a pool that is never configured has them too.
    configure(settings_);
}

TransferPool::~TransferPool() {
    // Takes the busy handles out of the multi before it is destroyed.
    drop_all();
    // The connections live in the multi handle; the easy handles go last.
    curl_multi_cleanup(as_multi(multi_));
    slots_.clear();
    curl_global_cleanup();
}

void TransferPool::configure(const HttpSettings& settings) {
    settings_ = settings;
    for (auto& slot : slots_) {
        curl_transfer::apply_settings(slot->easy, settings_.user_agent, settings_.connect_timeout,
                                      settings_.stall_timeout);
    }
}

void TransferPool::add(const std::string& url, Writer& sink, Done done) {
    pending_.push_back({url, &sink, std::move(done)});
}

void TransferPool::start_pending() {
    for (auto& slot : slots_) {
        if (pending_.empty()) return;
        if (slot->busy) continue;
        Pending next = std::move(pending_.front());
        pending_.pop_front();
        controller_.log_debug("Requesting %s",
                              curl_transfer::without_credentials(next.url).c_str());
        slot->url = std::move(next.url);
        slot->done = std::move(next.done);
        slot->ctx.emplace(controller_, *next.sink);
        slot->ctx->pausable = true;
        curl_easy_setopt(slot->easy, CURLOPT_URL, slot->url.c_str());
        curl_transfer::attach(slot->easy, *slot->ctx);
        const CURLMcode code = curl_multi_add_handle(as_multi(multi_), slot->easy);
        // The slot is not marked busy yet, so drop_all() would pass over it; its context has to be
        // undone here.
        if (code != CURLM_OK) {
            curl_transfer::detach(slot->easy);
            slot->ctx.reset();
            throw std::runtime_error(curl_multi_strerror(code));
        }
        slot->busy = true;
        ++running_;
    }
}

void TransferPool::finish(Slot& slot, int curl_code) {
    Result result;
    try {
        result.status =
            curl_transfer::outcome(controller_, slot.easy, static_cast<CURLcode>(curl_code),
                                   *slot.ctx, slot.url, status_text_);
        result.text = status_text_;
    } catch (const UserCancelled&) {
        // The slot is still busy here, which is how drop_all() finds it.
        throw;  // ends run(), which drops this transfer with the others
    } catch (...) {
        // The assignment never happened, so status stays 0 and text empty.
        result.error = std::current_exception();
    }
    // Moved out first, and called last: by then the slot is free and running_ is right, so the
    // handler may add() or throw without leaving the slot half finished.
    Done done = std::move(slot.done);
    curl_multi_remove_handle(as_multi(multi_), slot.easy);
    curl_transfer::detach(slot.easy);
    slot.ctx.reset();
    slot.busy = false;
    --running_;
    done(result);
}

void TransferPool::drop_all() {
    for (auto& slot : slots_) {
        if (!slot->busy) continue;
        curl_multi_remove_handle(as_multi(multi_), slot->easy);
        curl_transfer::detach(slot->easy);
        slot->ctx.reset();
        slot->done = nullptr;
        slot->busy = false;
    }
    running_ = 0;
    pending_.clear();
}

bool TransferPool::resume_paused() {
    bool waiting = false;
    for (auto& slot : slots_) {
        if (!slot->busy || !slot->ctx->paused) continue;
        // Asks for room for a whole receive buffer, so that the bytes libcurl offers next can fit.
        if (slot->ctx->sink.full(curl_transfer::kReceiveBuffer)) {
            waiting = true;
            continue;
        }
        // Cleared before the call, because the sink may fill up and pause again inside it;
        // clearing afterwards would wipe out that new pause.
        slot->ctx->paused = false;
        // libcurl offers the held bytes again from inside this call; a sink
        // that throws or a failed transfer ends it here.
        const CURLcode code = curl_easy_pause(slot->easy, CURLPAUSE_CONT);
        if (code != CURLE_OK) {
            // finish() empties ctx, so the loop must move on without reading `paused` below.
            finish(*slot, code);
            continue;
        }
        waiting = waiting || slot->ctx->paused;
    }
    return waiting;
}

void TransferPool::run() {
    // Its destructor also runs while an exception unwinds, so the sinks are let go before the
    // caller sees it.
    struct DropOnExit {
        TransferPool& pool;
        ~DropOnExit() { pool.drop_all(); }
    } drop{*this};

    start_pending();
    while (running_ > 0) {
        if (controller_.is_cancelled()) {
            controller_.log_info("HTTP transfer was cancelled by the user.");
            throw UserCancelled();
        }
        int active = 0;
        const CURLMcode code = curl_multi_perform(as_multi(multi_), &active);
        if (code != CURLM_OK) throw std::runtime_error(curl_multi_strerror(code));
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(as_multi(multi_), &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Slot* slot = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &slot);
            // Copied out first: the message is no longer valid once finish() removes the handle
            // from the multi.
            const CURLcode result = msg->data.result;
            finish(*slot, result);
        }
        start_pending();
        const bool waiting = resume_paused();
        if (running_ > 0) {
            // No socket event tells that a sink has room again, so a waiting transfer shortens the
            // sleep from 100 ms to 1 ms.
            curl_multi_poll(as_multi(multi_), nullptr, 0,
                            waiting ? kPausedPollMilliseconds : kPollMilliseconds, nullptr);
        }
    }
}

}  // namespace orn::Updater
