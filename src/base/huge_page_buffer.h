// Memory of a few MiB that is filled once and then read at places all over
// it (the layout probe's stretches of a file).
#pragma once

#include <cstddef>
#include <memory>

namespace qvswrap {

// Frees memory from huge_page_buffer, as it was taken.
struct huge_page_release {
    bool aligned = false;
    void operator()(unsigned char* p) const;
};

// From 2 MiB up, the memory is aligned to 2 MiB and, where the system gives
// huge pages on request, held in them: one page fault for each 2 MiB in place
// of one for each 4 KiB, and reads at random places that miss the
// processor's cache of addresses far less. Less than that is plain memory.
// Not zeroed: the reads fill it.
class huge_page_buffer {
public:
    huge_page_buffer() = default;
    explicit huge_page_buffer(std::size_t bytes);

    unsigned char* data() const { return bytes_.get(); }

private:
    std::unique_ptr<unsigned char, huge_page_release> bytes_;
};

}  // namespace qvswrap
