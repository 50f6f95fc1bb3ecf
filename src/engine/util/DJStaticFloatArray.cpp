/*
 * Moves floats between fixed-capacity buffers, cutting each transfer to what the source holds and
 * the target has room for. SetUsed may store a fill level above the size, so the methods that read
 * the fill level limit it to the size first. Only EnsureSize allocates after construction; floats
 * that do not fit are left out without a report.
 */
#include "engine/util/DJStaticFloatArray.h"

#include <algorithm>
#include <cstring>

namespace tw {

DJStaticFloatArray::DJStaticFloatArray(unsigned size)
    : m_buffer(std::make_unique_for_overwrite<float[]>(size)), m_size(size) {
}

void DJStaticFloatArray::EnsureSize(unsigned n) {
    if (m_size >= n) {
        return;
    }
    // The old buffer is released only after the copy, so a failed allocation leaves the array as
    // it was. Growing invalidates pointers obtained from GetBuffer.
    auto buffer = std::make_unique_for_overwrite<float[]>(n);
    std::memcpy(buffer.get(), m_buffer.get(), std::min(m_used, m_size) * sizeof(float));
    m_buffer = std::move(buffer);
    m_size = n;
}

void DJStaticFloatArray::SetData(const float* src, unsigned n) {
    const unsigned count = std::min(n, m_size);
    // memmove, so src may lie inside this array's own buffer.
    std::memmove(m_buffer.get(), src, count * sizeof(float));
    m_used = count;
}

void DJStaticFloatArray::AddData(const float* src, unsigned n) {
    const unsigned used = std::min(m_used, m_size);
    // As used is at most m_size, the subtraction cannot wrap. With size 8 and used 6, adding 5
    // floats stores 2.
    const unsigned count = std::min(n, m_size - used);
    std::memmove(m_buffer.get() + used, src, count * sizeof(float));
    m_used = used + count;
}

void DJStaticFloatArray::CopyTo(DJStaticFloatArray& other) const {
    const unsigned count = std::min({m_used, m_size, other.m_size});
    std::memmove(other.m_buffer.get(), m_buffer.get(), count * sizeof(float));
    other.m_used = count;
}

void DJStaticFloatArray::FillTo(DJStaticFloatArray& other) {
    // Filling itself would rotate the content: with size 4, [1, 2, 3] would become [2, 3, 1].
    if (&other == this) {
        return;
    }
    const unsigned otherUsed = std::min(other.m_used, other.m_size);
    const unsigned count = std::min(other.m_size - otherUsed, std::min(m_used, m_size));
    std::memcpy(other.m_buffer.get() + otherUsed, m_buffer.get(), count * sizeof(float));
    other.m_used = otherUsed + count;
    DumpBeginning(count);
}

void DJStaticFloatArray::DumpBeginning(unsigned n) {
    const unsigned used = std::min(m_used, m_size);
    const unsigned count = std::min(n, used);
    std::memmove(m_buffer.get(), m_buffer.get() + count, (used - count) * sizeof(float));
    m_used = used - count;
}

void DJStaticFloatArray::PutBackTo(DJStaticFloatArray& other, unsigned index) {
    const unsigned used = std::min(m_used, m_size);
    if (&other == this || index >= used) {
        return;
    }
    const unsigned count = std::min(used - index, other.m_size);
    // Example: other has size 8 and 6 used, and 3 floats come back. Then kept is 5, other loses
    // its last float and ends up full.
    const unsigned kept = std::min(std::min(other.m_used, other.m_size), other.m_size - count);
    // The shift has to come first, or the returned floats would overwrite other's beginning.
    std::memmove(other.m_buffer.get() + count, other.m_buffer.get(), kept * sizeof(float));
    std::memcpy(other.m_buffer.get(), m_buffer.get() + index, count * sizeof(float));
    other.m_used = count + kept;
    m_used = index;
}

} // namespace tw
