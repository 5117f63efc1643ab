// The profile value lists and number texts on any text: NextListItem always
// moves on or stops, never writes beyond its item, and stops for good; the
// number readers equal a plain reading of the digits; the script's UpdateFile
// and CopyFile values give paths that fit.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "config/values/number_text.h"
#include "config/values/value_list.h"
#include "config/values/script_values.h"
#include "fuzz/fuzz_check.h"

namespace {

// Blanks, a sign, then the digits up to the first other character.
const char* Digits(const char* text, bool* negative)
{
    while (*text && strchr(" \t\n\v\f\r", *text))
        text++;
    *negative = *text == '-';
    if (*text == '+' || *text == '-')
        text++;
    return text;
}

int32_t ReferenceInt32(const char* text)
{
    bool negative;
    text = Digits(text, &negative);
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        value = value * 10 + (*text - '0');
        if (value > (int64_t)1 << 32)
            value = (int64_t)1 << 32;       // beyond either limit: stays beyond
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return (int32_t)value;
}

uint64_t ReferenceUInt64(const char* text)
{
    bool negative;
    text = Digits(text, &negative);
    uint64_t value = 0;                     // modulo 2^64
    for (; *text >= '0' && *text <= '9'; text++)
        value = value * 10 + (uint64_t)(*text - '0');
    return negative ? 0 - value : value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back(0);
    const char* end = text.data() + strlen(text.data());

    FUZZ_CHECK(TextToInt32(text.data()) == ReferenceInt32(text.data()));
    FUZZ_CHECK(TextToUInt64(text.data()) == ReferenceUInt64(text.data()));

    // Items: a guard behind the item's room shows any write past it.
    char room[ItemSize + 16];
    const char* cursor = text.data();
    size_t items = 0;
    for (;;) {
        memset(room, 0x5A, sizeof room);
        const char* before = cursor;
        int got = NextListItem(room, &cursor);
        for (size_t i = ItemSize; i < sizeof room; i++)
            FUZZ_CHECK(room[i] == 0x5A);
        FUZZ_CHECK(cursor >= text.data() && cursor <= end);
        if (!got)
            break;
        FUZZ_CHECK(cursor > before);
        FUZZ_CHECK(strlen(room) < ItemSize);
        FUZZ_CHECK(++items <= size + 1);
    }
    // The end is for good: the next call on the same cursor also stops.
    const char* stopped = cursor;
    char again[ItemSize];
    FUZZ_CHECK(NextListItem(again, &cursor) == 0);
    FUZZ_CHECK(cursor == stopped);
    ListItemTooLong(cursor);

    // The script's [UPDATE] values: a taken path fits its room, and the
    // file name starts inside it.
    std::vector<char> value(text.begin(), text.end());
    if (value.size() > ListValueSize)
        value.resize(ListValueSize), value.back() = 0;
    UpdateValue update;
    if (ParseUpdateValue(value.data(), ListValueSize, [](unsigned char b) -> int { return (b >= 0x81 && b <= 0x9F) || b >= 0xE0; },
                         &update) == ValueTaken) {
        FUZZ_CHECK(strlen(update.Path) < ScriptPathSize);
        FUZZ_CHECK(update.NameOffset >= 0 && (size_t)update.NameOffset <= strlen(update.Path));
        FUZZ_CHECK(update.Mode >= Plain && update.Mode <= Existing && update.ModeDigit >= -1 && update.ModeDigit <= 9);
    }
    CopyValue copy;
    if (ParseCopyValue(value.data(), &copy) == ValueTaken) {
        FUZZ_CHECK(strlen(copy.Path) < ScriptPathSize);
        FUZZ_CHECK(copy.DiscNumber >= 0 && copy.DiscNumber <= 9);
    }
    return 0;
}
