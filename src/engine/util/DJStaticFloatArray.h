#pragma once

// A float buffer with a capacity (size) and a fill level (used). Owned by one
// thread at a time; no locking.

#include <memory>

namespace tw {

class DJStaticFloatArray {
public:
    // A buffer of `size` floats (not zeroed), none used.
    explicit DJStaticFloatArray(unsigned size);

    // Grows the capacity to at least n, keeping the used floats; never shrinks.
    void EnsureSize(unsigned n);

    unsigned GetSize() const { return m_size; }
    unsigned GetUsed() const { return m_used; }
    float* GetBuffer() { return m_buffer.get(); }
    const float* GetBuffer() const { return m_buffer.get(); }
    // Not limited to the size; the caller keeps it within.
    void SetUsed(unsigned used) { m_used = used; }

    // Copies min(n, size) floats to the front; used := that number.
    void SetData(const float* src, unsigned n);
    // Appends min(n, size - used) floats.
    void AddData(const float* src, unsigned n);
    // other.used := min(used, other's size); copies that many floats from the front.
    void CopyTo(DJStaticFloatArray& other) const;
    // Moves min(other's free room, used) floats from the front of this array
    // to the end of other; the rest moves to the front.
    void FillTo(DJStaticFloatArray& other);
    // Removes min(n, used) floats from the front; the rest moves to the front.
    void DumpBeginning(unsigned n);
    // Moves this array's floats from `index` to used in front of other's
    // content (other keeps at most its size, losing floats from its end);
    // this array keeps its first `index` floats.
    void PutBackTo(DJStaticFloatArray& other, unsigned index);

private:
    std::unique_ptr<float[]> m_buffer;
    unsigned m_size;
    unsigned m_used = 0;
};

} // namespace tw
