// A growing sequence stored in fixed blocks: appending never copies what the full
// blocks hold, so a log of millions of lines grows without the copies and the spare
// half of a doubling vector. The first block starts small and grows to a block's
// size, so a short log (one frame, a fuzz run, a test) costs little.
#pragma once

#include <cstddef>
#include <vector>

namespace kestrel {

template <typename T, size_t BlockElements = 65536>
class ChunkedVector {
public:
    void push_back(const T& value) {
        if (blocks_.empty() || blocks_.back().size() == BlockElements) {
            blocks_.emplace_back();
            if (blocks_.size() > 1) blocks_.back().reserve(BlockElements);
        }
        blocks_.back().push_back(value);
        ++size_;
    }
    void append(const T* values, size_t count) {
        for (size_t i = 0; i < count; ++i) push_back(values[i]);
    }
    const T& operator[](size_t i) const { return blocks_[i / BlockElements][i % BlockElements]; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Empties the sequence; the first block keeps its room for what comes next.
    void clear() {
        if (blocks_.size() > 1) blocks_.resize(1);
        if (!blocks_.empty()) blocks_.front().clear();
        size_ = 0;
    }
    size_t MemoryBytes() const {
        size_t bytes = blocks_.capacity() * sizeof(blocks_[0]);
        for (const std::vector<T>& block : blocks_) bytes += block.capacity() * sizeof(T);
        return bytes;
    }

private:
    std::vector<std::vector<T>> blocks_;
    size_t size_ = 0;
};

}  // namespace kestrel
