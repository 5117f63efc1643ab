/*
 * Picks the agreement entries out of a script and brings texts into code page 932.
 * TextToCodePage932 decides what a text is: one with a byte-order mark, or UTF-8 throughout, goes
 * to Utf8TextToCodePage932 for conversion; any other must decode as code page 932 and is returned
 * unchanged. Both go through a text line by line so that an error can name the line.
 */
#include "tool/script/script_texts.h"

#include <stdio.h>

#include "tool/errors.h"
#include "tool/names.h"
#include "tool/script/profile_text.h"

namespace {

// The code page 932 form of characters that JIS-based mappings give other
// code points.
char32_t CodePage932Form(char32_t c)
{
    // U+301C, for instance, becomes U+FF5E, which code page 932 holds as the bytes 81 60; a
    // character not listed passes through unchanged.
    switch (c) {
    case 0x301C: return 0xFF5E;    // wave dash: full-width tilde
    case 0x2016: return 0x2225;    // double vertical line: parallel to
    case 0x2212: return 0xFF0D;    // minus sign: full-width hyphen-minus
    case 0x2014: return 0x2015;    // em dash: horizontal bar
    case 0x00A2: return 0xFFE0;    // cent sign
    case 0x00A3: return 0xFFE1;    // pound sign
    case 0x00AC: return 0xFFE2;    // not sign
    default: return c;
    }
}

} // namespace

std::vector<std::string> AgreementEntryNames(const std::string& script)
{
    ProfileText profile = ReadProfileText(script);
    const ProfileSection* setup = FindProfileSection(profile, "SETUP");
    std::vector<std::string> names;
    for (const char* key : { "AgreementText", "AgreementTitle" }) {
        const ProfileKey* k = FindProfileKey(setup, key);
        if (k && !k->Value.empty())
            names.push_back(k->Value);
    }
    return names;
}

bool StartsWithUtf8Mark(const std::vector<unsigned char>& text)
{
    return text.size() >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF;
}

std::vector<unsigned char> Utf8TextToCodePage932(const std::vector<unsigned char>& text, const std::string& what)
{
    std::string in(text.begin() + (StartsWithUtf8Mark(text) ? 3 : 0), text.end());
    std::string out, problems;
    size_t at = 0;
    // An empty text makes one pass with an empty line. The break at the end stops the loop, so
    // "a\nb\n" counts two lines, without an empty third.
    for (unsigned line = 1; at <= in.size(); line++) {
        size_t end = in.find('\n', at);
        end = end == std::string::npos ? in.size() : end + 1;
        std::u32string characters;
        std::string converted;
        std::string problem;
        if (!DecodeUtf8Text(in.substr(at, end - at), &characters)) {
            problem = "bytes that are not UTF-8";
        } else {
            for (char32_t& c : characters)
                c = CodePage932Form(c);
            if (!EncodeCodePage932(characters, &converted)) {
                // The line failed as a whole, so its characters are tried singly to name the first
                // that cannot be encoded; later ones in the same line are not reported.
                for (char32_t c : characters) {
                    std::string one;
                    if (!EncodeCodePage932(std::u32string(1, c), &one)) {
                        char code[16];
                        snprintf(code, sizeof code, "U+%04X", (unsigned)c);
                        problem = "the character \"" + EncodeUtf8Text(std::u32string(1, c)) + "\" (" + code +
                                  "), which code page 932 (Shift-JIS) cannot hold";
                        break;
                    }
                }
                if (problem.empty())
                    problem = "characters that code page 932 (Shift-JIS) cannot hold";
            }
        }
        // Problems are gathered over the whole text and thrown together; whatever a failed line
        // adds to out is discarded by that throw.
        if (!problem.empty())
            problems += "\n" + what + ": line " + std::to_string(line) + ": " + problem;
        out += converted;
        at = end;
        if (end == in.size())
            break;
    }
    if (!problems.empty())
        throw ToolError(problems.substr(1));
    return std::vector<unsigned char>(out.begin(), out.end());
}

std::vector<unsigned char> TextToCodePage932(const std::vector<unsigned char>& text, const std::string& what)
{
    std::string in(text.begin(), text.end());
    std::u32string characters;
    // A text with the mark is held to UTF-8 even where its bytes are not, so its bad lines are
    // reported as such.
    if (StartsWithUtf8Mark(text) || DecodeUtf8Text(in, &characters))
        return Utf8TextToCodePage932(text, what);
    // The first line that is not UTF-8, and the first that is not code page 932.
    unsigned notUtf8 = 0, notCp932 = 0;
    size_t at = 0;
    for (unsigned line = 1; at < in.size() && !(notUtf8 && notCp932); line++) {
        size_t end = in.find('\n', at);
        end = end == std::string::npos ? in.size() : end + 1;
        std::string bytes = in.substr(at, end - at);
        if (!notUtf8 && !DecodeUtf8Text(bytes, &characters))
            notUtf8 = line;
        if (!notCp932 && !DecodeCodePage932(bytes, &characters))
            notCp932 = line;
        at = end;
    }
    if (notCp932)
        throw ToolError(what + ": neither UTF-8 (line " + std::to_string(notUtf8) + " is not) nor code page 932 (line " +
                        std::to_string(notCp932) + " is not)");
    return text;
}
