/*
 * Keeps the state that a capture stream's threads share, and wakes those that wait on it.
 * StreamFlags packs generation, valid and running into one atomic word, and its compare-and-swap
 * loops test the generation again on every retry, so a replaced stream's late change has no
 * effect. OneShot and CaptureSignal pair a mutex with a condition variable, and StopSender drives
 * a CaptureSignal's stop from its owner's side.
 */
#include "src/audio/stream_cells.hpp"

namespace tarvo::audio {

std::uint64_t StreamFlags::begin() {
    std::uint64_t word = word_.load();
    std::uint64_t generation = 0;
    do {
        // A failed exchange reloads `word`, so the generation is worked out afresh on each pass.
        // Word 7 (generation 1, valid and running) becomes 9: generation 2, running, valid
        // cleared.
        generation = generation_of(word) + 1;
    } while (!word_.compare_exchange_weak(word, (generation << generation_shift) | running_bit));
    return generation;
}

bool StreamFlags::running_in(std::uint64_t generation) const {
    const std::uint64_t word = word_.load();
    return generation_of(word) == generation && (word & running_bit) != 0;
}

bool StreamFlags::stop() {
    // fetch_and returns the word from before the change, so of two racing stops only one gets
    // true. The valid bit stays as it was, for clear_valid_at_stop.
    return (word_.fetch_and(~running_bit) & running_bit) != 0;
}

void StreamFlags::end(std::uint64_t generation) {
    std::uint64_t word = word_.load();
    while (generation_of(word) == generation && (word & running_bit) != 0) {
        if (word_.compare_exchange_weak(word, word & ~running_bit)) return;
    }
}

bool StreamFlags::change_valid(std::uint64_t generation, bool from, bool to) {
    return change_valid_if(generation, true, from, to);
}

bool StreamFlags::clear_valid_at_stop(std::uint64_t generation) {
    return change_valid_if(generation, false, true, false);
}

bool StreamFlags::change_valid_if(std::uint64_t generation, bool need_running, bool from, bool to) {
    std::uint64_t word = word_.load();
    // Tested again after each failed exchange, since another thread may have stopped or replaced
    // the stream meanwhile.
    while (generation_of(word) == generation && ((word & valid_bit) != 0) == from &&
           (!need_running || (word & running_bit) != 0)) {
        const std::uint64_t changed = to ? (word | valid_bit) : (word & ~valid_bit);
        if (word_.compare_exchange_weak(word, changed)) return true;
    }
    return false;
}

void StreamCells::touch_last_data() {
    last_data_.store(std::chrono::steady_clock::now().time_since_epoch().count());
}

void StreamCells::set_heard_until(std::chrono::system_clock::time_point until) {
    heard_until_.store(until.time_since_epoch().count());
}

std::chrono::system_clock::time_point StreamCells::heard_until() const {
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(heard_until_.load()));
}

std::chrono::steady_clock::time_point StreamCells::last_data() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last_data_.load()));
}

void OneShot::raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
    changed_.notify_all();
}

bool OneShot::raised() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return raised_;
}

void OneShot::wait() const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return raised_; });
}

bool OneShot::wait_for(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    const auto room =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now);
    // `now + limit` would overflow for a huge limit such as milliseconds::max(), so such a limit
    // waits without a deadline.
    if (limit >= room) {
        changed_.wait(lock, [this] { return raised_; });
        return true;
    }
    return changed_.wait_until(lock, now + limit, [this] { return raised_; });
}

void CaptureSignal::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

void CaptureSignal::fail() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++failures_;
    changed_.notify_all();
}

CaptureSignal::Event CaptureSignal::take() {
    // A stop outranks pending failures. Failures that pile up before a wake are taken as one:
    // three calls of fail() give a single Event::failure.
    if (stopped_) return Event::stop;
    if (failures_ == 0) return Event::none;
    failures_ = 0;
    return Event::failure;
}

CaptureSignal::Event CaptureSignal::wait_for(std::chrono::steady_clock::duration limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return stopped_ || failures_ > 0; });
    return take();
}

CaptureSignal::Event CaptureSignal::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stopped_ || failures_ > 0; });
    return take();
}

bool CaptureSignal::wait_stop_for(std::chrono::steady_clock::duration limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // A failure wakes this wait but does not end it; it stays counted for the next wait() or
    // wait_for().
    return changed_.wait_for(lock, limit, [this] { return stopped_; });
}

StopSender& StopSender::operator=(StopSender&& other) noexcept {
    if (this != &other) {
        // The stream of the signal being replaced is stopped first, or its capture thread could
        // wait on with no sender left.
        if (signal_) signal_->stop();
        signal_ = std::move(other.signal_);
    }
    return *this;
}

StopSender::~StopSender() {
    if (signal_) signal_->stop();
}

void StopSender::send() {
    if (signal_) signal_->stop();
}

}  // namespace tarvo::audio
