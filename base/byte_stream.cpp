#include "base/byte_stream.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/io_error.h"
#include "base/messages.h"

namespace komprix {

// What a ring's owner and the sinks that keep its buffers share. The counts
// are atomic, so that lending a block costs no lock; the mutex is for a ring
// that waits for a buffer and for the ring's end.
class BlockRing::Slot final : public BlockBuffer {
 public:
  Slot(Shared& shared, std::size_t size) : shared_(shared), bytes_(new char[size]) {
    // Only the look-behind needs a value before the first block: clearing
    // the whole buffer would cost a page fault per page for a small input.
    std::memset(bytes_.get(), 0, kBlockLookBehind);
  }
  void keep() override;
  void release() override;
  char* data() const { return bytes_.get() + kBlockLookBehind; }
  std::atomic<int> holders{0};

 private:
  Shared& shared_;
  std::unique_ptr<char[]> bytes_;
};

struct BlockRing::Shared {
  std::size_t size;
  std::size_t most;
  std::mutex mutex;
  std::condition_variable released;
  std::vector<std::unique_ptr<Slot>> slots;  // grown by the owner, under the mutex
  Slot* current = nullptr;
  // keep()s not yet released, of all slots; the last one is released under
  // the mutex, so that the ring's end and the last release agree who frees.
  std::atomic<std::size_t> held{0};
  std::atomic<bool> waiting{false};  // the owner waits for a buffer
  bool orphaned = false;             // the ring is gone; under the mutex
};

void BlockRing::Slot::keep() {
  holders.fetch_add(1);
  shared_.held.fetch_add(1);
}

void BlockRing::Slot::release() {
  Shared& shared = shared_;
  // Waking costs a system call: only a ring that waits is woken. It is woken
  // while this keep() still counts in `held`, which keeps the ring's state.
  if (holders.fetch_sub(1) == 1 && shared.waiting.load()) {
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.released.notify_all();
  }
  std::size_t held = shared.held.load();
  while (held > 1) {
    if (shared.held.compare_exchange_weak(held, held - 1)) return;
  }
  std::unique_lock<std::mutex> lock(shared.mutex);
  shared.held.fetch_sub(1);
  const bool last = shared.orphaned;
  lock.unlock();
  if (last) delete &shared;  // and this slot with it
}

BlockRing::BlockRing(std::size_t capacity, std::size_t slack, std::size_t most)
    : shared_(new Shared) {
  shared_->size = kBlockLookBehind + capacity + slack;
  shared_->most = most == 0 ? 1 : most;
  shared_->slots.push_back(std::make_unique<Slot>(*shared_, shared_->size));
  shared_->current = shared_->slots.back().get();
  data_ = shared_->current->data();
}

BlockRing::~BlockRing() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->orphaned = true;
  const bool free = shared_->held.load() == 0;
  lock.unlock();
  if (free) delete shared_;
}

BlockBuffer& BlockRing::buffer() { return *shared_->current; }

std::size_t BlockRing::buffers() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->slots.size();
}

char* BlockRing::next(std::size_t used) {
  Shared& s = *shared_;
  char* const last = data_ + used - kBlockLookBehind;
  if (s.current->holders.load() == 0) {
    // Nobody kept it: the next block goes where this one was.
    std::memmove(data_ - kBlockLookBehind, last, kBlockLookBehind);
    return data_;
  }
  auto findFree = [&s]() -> Slot* {
    for (const auto& slot : s.slots) {
      if (slot->holders.load() == 0) return slot.get();
    }
    return nullptr;
  };
  Slot* free = findFree();
  if (free == nullptr) {
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.slots.size() < s.most) {
      s.slots.push_back(std::make_unique<Slot>(s, s.size));
      free = s.slots.back().get();
    } else {
      s.waiting.store(true);
      s.released.wait(lock, [&] { return (free = findFree()) != nullptr; });
      s.waiting.store(false);
    }
  }
  s.current = free;
  // The kept buffer is only read, here as by its writers.
  std::memcpy(free->data() - kBlockLookBehind, last, kBlockLookBehind);
  data_ = free->data();
  return data_;
}

void pump(ByteSource& source, ByteSink& sink) {
  // Each piece is read behind the bytes before it and followed by padding,
  // so that the first pass reads it where it is, and a sink that writes it
  // later may keep it.
  BlockRing ring(kPumpChunk, kBlockPadding);
  for (std::uint64_t at = 0, length = source.length(); at < length;) {
    char* data = ring.data();
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPumpChunk, length - at));
    std::size_t got = readSome(source, at, data, want);
    std::memset(data + got, 0, kBlockPadding);
    sink.writeLent(data, got, ring.buffer());
    ring.next(got);
    at += got;
  }
  sink.close();
}

std::size_t readSome(ByteSource& source, std::uint64_t offset, char* buffer, std::size_t size) {
  const std::size_t n = source.readAt(offset, buffer, size);
  if (n == 0 && size > 0 && offset < source.length()) {
    throw IoError(source.name(), FileAction::kRead, kGotShorter);
  }
  return n;
}

std::size_t readSome(ScratchFile& file, std::uint64_t offset, char* buffer, std::size_t size) {
  const std::size_t n = file.readAt(offset, buffer, size);
  if (n == 0 && size > 0 && offset < file.size()) {
    throw IoError(_("einer Hilfsdatei"), FileAction::kRead, kGotShorter);
  }
  return n;
}

}  // namespace komprix
