// The payload resource of a bound updater: a portable reader of a PE file's
// resource directory, enough to find resource "UPDATE" 102. Its cost is
// bounded on any input: each directory is read at most once, the entries
// read and the name characters kept are limited, and the search for the
// payload descends only into type "UPDATE" and name 102.
#ifndef TOOL_PE_RESOURCE_H
#define TOOL_PE_RESOURCE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

enum {
    PayloadResourceId = 102,
    PayloadLanguage = 1041,
    MaxResourceEntries = 65536,       // directory entries read in one file
    MaxResourceNameCharacters = 1 << 20   // characters of type and name texts kept
};

// A resource type or name: a number, or (when Name is not empty) a name.
struct PeResourceKey {
    uint32_t Id = 0;
    std::u16string Name;
};

struct PeResource {
    PeResourceKey Type;
    PeResourceKey Name;
    uint16_t Language = 0;
    size_t Offset = 0;      // of its bytes in the file
    size_t Size = 0;
    uint32_t CodePage = 0;  // as its data entry gives it
};

// True for bytes that begin like a PE file ("MZ", and "PE\0\0" where the
// DOS header points).
bool IsPeFile(const unsigned char* file, size_t size);

// Every resource of the file, in the order of the resource directory. Throws
// ToolError (with the text "what") when the PE headers or the resource
// directory point outside the file, reach a directory twice, or go beyond
// the limits above.
std::vector<PeResource> ListResources(const unsigned char* file, size_t size, const std::string& what);

// True for the payload: type "UPDATE" (without regard to case) and id 102.
bool IsPayloadResource(const PeResource& resource);

// Every language of the resource of type "UPDATE" and id 102, in the order of
// the resource directory; empty when there is none. Throws ToolError as
// ListResources does, for the parts of the directory that it reads.
std::vector<PeResource> FindPayloadResources(const unsigned char* file, size_t size, const std::string& what);

// True when the file still has a COFF symbol table, which a resource update
// would leave pointing at the wrong bytes.
bool HasSymbolTable(const unsigned char* file, size_t size);

inline bool IsPeFile(const std::vector<unsigned char>& file) { return IsPeFile(file.data(), file.size()); }
inline bool HasSymbolTable(const std::vector<unsigned char>& file) { return HasSymbolTable(file.data(), file.size()); }
inline std::vector<PeResource> ListResources(const std::vector<unsigned char>& file, const std::string& what)
{
    return ListResources(file.data(), file.size(), what);
}
inline std::vector<PeResource> FindPayloadResources(const std::vector<unsigned char>& file, const std::string& what)
{
    return FindPayloadResources(file.data(), file.size(), what);
}

#endif
