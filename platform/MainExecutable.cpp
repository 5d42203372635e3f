/*
 * Tells whether an address lies in the main program by walking the loaded modules with
 * dl_iterate_phdr and testing only the first module reported, against each of its loadable
 * segments.
 */
#include "platform/MainExecutable.h"

#include <link.h>

#include <cstdint>

namespace Pellucida::platform
{
namespace
{
struct Search
{
    uintptr_t address = 0;
    bool first = true;
    bool found = false;
};

int inspect (dl_phdr_info* info, size_t, void* data)
{
    auto& search = *static_cast<Search*> (data);
    // The dynamic loader reports the main program first.
    if (! search.first)
        return 1;
    search.first = false;
    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD)
            continue;
        // The load bias plus the segment's address: with dlpi_addr 0x5000, p_vaddr 0x1000 and
        // p_memsz 0x200, the segment covers 0x6000 up to, not including, 0x6200.
        const uintptr_t start = info->dlpi_addr + header.p_vaddr;
        if (search.address >= start && search.address < start + header.p_memsz)
            search.found = true;
    }
    return 1;
}
} // namespace

bool addressInMainExecutable (const void* address)
{
    Search search;
    search.address = reinterpret_cast<uintptr_t> (address);
    dl_iterate_phdr (inspect, &search);
    return search.found;
}
} // namespace Pellucida::platform
