// A growing sequence stored in fixed blocks: appending never moves what is stored,
// so a log of millions of lines grows without the copies and the spare half of a
// doubling vector.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace kestrel {

template <typename T, size_t BlockElements = 65536>
class ChunkedVector {
public:
    void push_back(const T& value) {
        if (size_ == blocks_.size() * BlockElements) blocks_.push_back(std::make_unique<T[]>(BlockElements));
        blocks_[size_ / BlockElements][size_ % BlockElements] = value;
        ++size_;
    }
    void append(const T* values, size_t count) {
        for (size_t i = 0; i < count; ++i) push_back(values[i]);
    }
    const T& operator[](size_t i) const { return blocks_[i / BlockElements][i % BlockElements]; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() {
        blocks_.clear();
        size_ = 0;
    }
    size_t MemoryBytes() const {
        return blocks_.size() * BlockElements * sizeof(T) + blocks_.capacity() * sizeof(blocks_[0]);
    }

private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    size_t size_ = 0;
};

}  // namespace kestrel
