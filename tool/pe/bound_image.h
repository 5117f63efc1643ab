// A bound updater written without the system's resource functions: a copy
// of the stub (PE32 or PE32+) whose resource section is built anew as the
// last section of the image, holding the stub's resources (its payloads
// left out) and the payload as resource "UPDATE" 102, language Japanese.
// The payload's bytes are streamed from the archive file into the output,
// a piece at a time; the stub's other sections are copied as they are.
#ifndef TOOL_BOUND_IMAGE_H
#define TOOL_BOUND_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "tool/files.h"

struct BoundImage {
    uint64_t Size = 0;               // of the written file
    uint32_t Checksum = 0;           // written into its optional header
    bool DroppedCertificate = false; // the stub was signed; the copy is not
    bool NewSection = false;         // the stub's resources were not its last section: a new one was added
    size_t StubResources = 0;        // resources of the stub carried over (each once)
};

// Writes the bound copy of the stub (stubName in messages) to out, with the
// payloadSize bytes of payloadFile (a file that must still have that size). The
// image's size, its resource directory, its section table and its checksum
// are set for the new section; a certificate table (Authenticode signature)
// is left out, as the signature would no longer match. Throws ToolError when
// the stub is not a PE image, has data behind its sections other than its
// certificate table, has no room in its headers for another section when it
// needs one, or when the result would not fit in 32 bits of address.
BoundImage WriteBoundImage(const unsigned char* stub, size_t stubSize, const std::string& stubName,
                           const std::string& payloadFile, uint64_t payloadSize, OutputFile& out);

#endif
