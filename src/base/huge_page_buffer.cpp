/*
 * Takes memory from one of two allocators, chosen by size, and keeps that choice in the deleter,
 * which travels with the pointer.
 */
#include "base/huge_page_buffer.h"

#include <new>

#include "base/platform.h"

namespace qvswrap {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

}  // namespace

huge_page_buffer::huge_page_buffer(std::size_t bytes) {
    if (bytes < huge_page) {
        bytes_ = {new unsigned char[bytes], huge_page_release{false}};
        return;
    }
    void* p = ::operator new(bytes, std::align_val_t{huge_page});
    bytes_ = {static_cast<unsigned char*>(p), huge_page_release{true}};
    ask_for_huge_pages(p, bytes);
}

void huge_page_release::operator()(unsigned char* p) const {
    // Aligned new needs delete with the same alignment, and new[] needs delete[].
    if (aligned) {
        ::operator delete(p, std::align_val_t{huge_page});
    } else {
        delete[] p;
    }
}

}  // namespace qvswrap
