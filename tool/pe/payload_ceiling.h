// The largest payload that a patch of the 32-bit updater can carry. The
// system maps the whole executable, payload included, into the updater's
// address space when the patch starts; beyond a certain size it finds no
// room, and the patch fails to start without a window of ours. bind and
// make-patch refuse such a payload for a 32-bit (PE32) stub unless told to
// bind it anyway; a 64-bit stub has room for any payload the format holds.
#ifndef TOOL_PE_PAYLOAD_CEILING_H
#define TOOL_PE_PAYLOAD_CEILING_H

#include <stdint.h>

#include <string>

// In bytes. Measured with bench/payload_ceiling.sh under Wine's 32-bit side
// (the README says what is known of Windows). A variable so that tests can
// bind beyond it without gigabytes of payload.
extern uint64_t PayloadCeiling;

// For a payload of payloadSize bytes (payloadName in the text) bound to a
// stub: when the stub is 32-bit and the payload larger than the ceiling,
// throws ToolError naming the ceiling and what to do instead, or, forced,
// returns the warning to give; "" when the payload fits.
std::string CheckPayloadCeiling(const std::string& payloadName, uint64_t payloadSize, bool stubIs32Bit, bool force);

#endif
