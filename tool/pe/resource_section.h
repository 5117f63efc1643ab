// A resource section built anew: the three-level resource directory (type,
// name, language), its name strings and data entries, and the resources'
// bytes. One resource may have its bytes streamed by the caller: they come
// last, right behind the part built in memory.
#ifndef TOOL_RESOURCE_SECTION_H
#define TOOL_RESOURCE_SECTION_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "tool/pe/pe_resource.h"

struct SectionResource {
    PeResourceKey Type, Name;
    uint16_t Language = 0;
    uint32_t CodePage = 0;
    const unsigned char* Data = 0;   // 0: the streamed resource (at most one)
    size_t Size = 0;
};

struct ResourceSectionHead {
    std::vector<unsigned char> Bytes;   // the section up to the streamed resource's bytes
    uint64_t Size = 0;                  // the whole section, the streamed bytes included
    size_t Count = 0;                   // resources in it (duplicates left out)
};

// Lays out the section for the address sectionRva. Entries are ordered as
// the system's look-up expects: named entries first, by their names without
// regard to ASCII case (as upper case), then numbered ones in ascending
// order. Of resources with the same type, name and language (names compared
// without regard to case), only the first is kept. Throws ToolError when the
// section would not fit in 32 bits of address.
ResourceSectionHead BuildResourceSection(const std::vector<SectionResource>& resources, uint32_t sectionRva);

#endif
