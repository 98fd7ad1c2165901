/*
 * Passes messages from several writers to one taker through a ring of cells made in advance, with
 * the samples themselves in a second ring. A writer claims a cell, fills it and publishes it,
 * which raises the cell's sequence and posts the semaphore. The taker waits, peeks, reads and then
 * releases, which frees the cell and any samples it named. Positions and sample counts only grow;
 * the place in a ring is derived from them.
 */
#include "src/session/capture_queue.hpp"

#include <cerrno>
#include <ctime>
#include <utility>

namespace tarvo::session {

namespace {

// Rounds up, 5 to 8, so that position & mask_ equals position modulo the cell count.
std::size_t power_of_two_at_least(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// Room for a stamp of any length the program writes, so that copying one in never allocates.
constexpr std::size_t stamp_room = 64;

}  // namespace

// At least two cells: with a single one, a written cell's sequence would equal the next writer's
// position, and the unread message would be overwritten.
CaptureQueue::CaptureQueue(std::size_t messages, std::size_t samples, CaptureQueueHooks hooks)
    : cells_(power_of_two_at_least(std::max<std::size_t>(messages, 2))),
      mask_(cells_.size() - 1),
      samples_(std::make_unique<float[]>(std::max<std::size_t>(samples, 1))),
      sample_capacity_(std::max<std::size_t>(samples, 1)),
      hooks_(std::move(hooks)) {
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        cells_[i].sequence.store(i, std::memory_order_relaxed);
        cells_[i].message.second.timestamp.reserve(stamp_room);
    }
    ::sem_init(&ready_, 0, 0);
}

CaptureQueue::~CaptureQueue() {
    ::sem_destroy(&ready_);
}

// A bounded queue of many writers and one reader: each cell's sequence says
// whether it is free for the writer of that position or written for the
// reader. A writer that finds its cell not yet read gives up: the queue is full.
CaptureQueue::Cell* CaptureQueue::claim() noexcept {
    std::uint64_t position = enqueue_.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells_[position & mask_];
        const std::uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
        // With 4 cells, position 4 falls on cell 0, whose sequence is 0 at first, 1 once written
        // and 4 once released. A writer at 4 that still reads 1 gets -3: full. A positive
        // difference means another writer took this position.
        const auto difference = static_cast<std::int64_t>(sequence - position);
        if (difference == 0) {
            if (enqueue_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) return &cell;
        } else if (difference < 0) {
            return nullptr;
        } else {
            position = enqueue_.load(std::memory_order_relaxed);
        }
    }
}

void CaptureQueue::publish(Cell& cell) noexcept {
    if (hooks_.claimed) hooks_.claimed();
    const std::uint64_t position = cell.sequence.load(std::memory_order_relaxed);
    // The release store makes the filled message visible to peek, so every field must be set
    // before it. Until it happens, the taker cannot pass this cell, even if later ones are
    // published.
    cell.sequence.store(position + 1, std::memory_order_release);
    ::sem_post(&ready_);
}

bool CaptureQueue::push_validity(bool valid, const char* reason, std::chrono::system_clock::time_point at) noexcept {
    Cell* cell = claim();
    if (!cell) {
        validity_refused_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Only the fields of this kind are set; the others may hold values from the cell's earlier
    // use, so a reader must go by kind.
    CaptureMessage& m = cell->message;
    m.kind = CaptureMessage::Kind::validity;
    m.valid = valid;
    m.reason = reason;
    m.at = at;
    publish(*cell);
    return true;
}

bool CaptureQueue::push_work(const std::function<void()>& work) noexcept {
    Cell* cell = claim();
    if (!cell) return false;
    CaptureMessage& m = cell->message;
    m.kind = CaptureMessage::Kind::work;
    // Only the address is kept: the function must live until the taker has run it.
    m.work = &work;
    publish(*cell);
    return true;
}

void CaptureQueue::push_samples(std::span<const float> interleaved) noexcept {
    const std::uint64_t n = interleaved.size();
    if (n == 0) return;
    const std::uint64_t freed = samples_freed_.load(std::memory_order_acquire);
    // A block goes in whole or not at all. With capacity 10, 18 written and 11 freed, 3 more
    // samples just fit; they go to places 8, 9 and 0.
    if (samples_written_ + n - freed > sample_capacity_) {
        samples_dropped_.fetch_add(n, std::memory_order_relaxed);
        return;
    }
    const std::uint64_t start = samples_written_;
    const std::uint64_t at = start % sample_capacity_;
    const std::uint64_t first_run = std::min(n, sample_capacity_ - at);
    std::copy_n(interleaved.data(), first_run, samples_.get() + at);
    std::copy_n(interleaved.data() + first_run, n - first_run, samples_.get());
    samples_written_ += n;
    Cell* cell = claim();
    if (!cell) {
        // Their room is freed with the next samples taken.
        samples_dropped_.fetch_add(n, std::memory_order_relaxed);
        return;
    }
    CaptureMessage& m = cell->message;
    m.kind = CaptureMessage::Kind::samples;
    m.sample_start = start;
    m.sample_count = n;
    publish(*cell);
}

void CaptureQueue::push_second(const records::AnalysisResult& second) noexcept {
    Cell* cell = claim();
    if (!cell) {
        seconds_refused_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    CaptureMessage& m = cell->message;
    m.kind = CaptureMessage::Kind::second;
    m.second = second;  // into the room reserved: no allocation
    // Taken only once a cell is claimed, so a refused second leaves the count for the next.
    m.seconds_refused_before = seconds_refused_.exchange(0, std::memory_order_relaxed);
    publish(*cell);
}

CaptureMessage* CaptureQueue::peek() noexcept {
    Cell& cell = cells_[dequeue_ & mask_];
    if (cell.sequence.load(std::memory_order_acquire) != dequeue_ + 1) return nullptr;
    return &cell.message;
}

void CaptureQueue::release() noexcept {
    Cell& cell = cells_[dequeue_ & mask_];
    const CaptureMessage& m = cell.message;
    if (m.kind == CaptureMessage::Kind::samples)
        samples_freed_.store(m.sample_start + m.sample_count, std::memory_order_release);
    // Comes last, since the cell then belongs to the writer one lap ahead and m may be
    // overwritten.
    cell.sequence.store(dequeue_ + mask_ + 1, std::memory_order_release);
    ++dequeue_;
}

std::pair<std::span<const float>, std::span<const float>> CaptureQueue::samples_of(
    const CaptureMessage& message) const noexcept {
    const std::uint64_t at = message.sample_start % sample_capacity_;
    const std::uint64_t first_run = std::min(message.sample_count, sample_capacity_ - at);
    // Views into the ring, to be read before release; the second is empty unless the block wraps.
    return {std::span<const float>(samples_.get() + at, first_run),
            std::span<const float>(samples_.get(), message.sample_count - first_run)};
}

bool CaptureQueue::wait_for(std::chrono::milliseconds limit) noexcept {
    if (hooks_.waiting) hooks_.waiting();
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    // Nanoseconds must stay below one second: 900 ms plus a limit of 250 ms carries 1 s and leaves
    // 150 ms.
    const auto ns =
        static_cast<long long>(deadline.tv_nsec) + std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
    deadline.tv_sec += static_cast<time_t>(ns / 1000000000);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000);
    // The deadline is absolute, so a retry after a signal does not lengthen the wait.
    while (::sem_clockwait(&ready_, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// The post is counted, so a wake that comes before the wait still ends it.
void CaptureQueue::wake() noexcept {
    ::sem_post(&ready_);
}

}  // namespace tarvo::session
