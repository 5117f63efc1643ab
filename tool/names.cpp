/*
 * Converts names between the host's encodings and code page 932, and decides which names may
 * become archive entries or files. Code points in a u32string are the middle form: host names and
 * command-line words are decoded into it and then encoded for the archive, while archive names go
 * the other way before they become a path, a text to show or a comparison key. Windows uses the
 * system's conversions and other hosts use iconv, behind the same pair of helpers, so the code
 * above them is shared. Where a name must be exact a failed conversion throws; where it is only
 * shown or compared, the raw bytes stand in.
 */
#include "tool/names.h"

#include <errno.h>
#include <stdio.h>

#include "archive/format/format.h"
#include "tool/errors.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace fs = std::filesystem;

namespace {

[[maybe_unused]] const unsigned CodePage = 932;   // the system's conversions on Windows

// ---- UTF-8 and UTF-16 ------------------------------------------------------

bool DecodeUtf8(const std::string& in, std::u32string* out)
{
    // On false, out keeps the characters decoded before the bad one, so the result must not be
    // used.
    out->clear();
    for (size_t i = 0; i < in.size();) {
        unsigned char b = (unsigned char)in[i];
        // The high bits of the first byte tell how many bytes follow. A continuation byte in first
        // place, or 0xF8 and above, gives -1.
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        // i + extra is the index of the sequence's last byte, so one cut off by the end of the
        // text is refused before the loop can read past it.
        if (extra < 0 || (extra > 0 && i + extra >= in.size()))
            return false;
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k <= extra; k++) {
            unsigned char t = (unsigned char)in[i + k];
            if ((t & 0xC0) != 0x80)
                return false;
            // Each following byte adds six bits: E3 81 82 starts as 0x03, becomes 0xC1 and ends as
            // 0x3042.
            c = (c << 6) | (t & 0x3F);
        }
        // The smallest code each length may carry, indexed by extra. C0 AF would decode to 0x2F, a
        // slash, but that is below 0x80 and is refused, so a character has just one accepted
        // spelling. Surrogates and codes past 0x10FFFF are refused with it.
        static const char32_t least[] = { 0, 0x80, 0x800, 0x10000 };
        if (c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        out->push_back(c);
        i += extra + 1;
    }
    return true;
}

// Does not check its input: a lone surrogate comes out as three bytes that DecodeUtf8 would
// refuse.
std::string EncodeUtf8(const std::u32string& in)
{
    std::string out;
    for (char32_t c : in) {
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | (c >> 18));
            out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

#ifdef _WIN32
std::u32string FromUtf16(const std::wstring& in)
{
    std::u32string out;
    for (size_t i = 0; i < in.size(); i++) {
        char32_t c = (char16_t)in[i];
        // A high surrogate joins the low one after it, and ++i steps over the second unit: D842
        // DFB7 gives 0x10000 + (0x42 << 10) + 0x3B7 = 0x20BB7. An unpaired surrogate is passed on
        // with its own value.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + ((char16_t)in[++i] - 0xDC00);
        out.push_back(c);
    }
    return out;
}

std::wstring ToUtf16(const std::u32string& in)
{
    std::wstring out;
    for (char32_t c : in) {
        if (c >= 0x10000) {
            // The reverse of FromUtf16: 0x20BB7 less 0x10000 is 0x10BB7, whose upper part 0x42
            // gives D842 and whose low ten bits 0x3B7 give DFB7.
            out.push_back((wchar_t)(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back((wchar_t)(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back((wchar_t)c);
        }
    }
    return out;
}
#endif

// ---- Code page 932 ---------------------------------------------------------

#ifdef _WIN32
bool Cp932ToUnicode(const std::string& in, std::u32string* out)
{
    out->clear();
    // The system call treats a length of 0 as an error, so the empty name is answered here.
    if (in.empty())
        return true;
    // Without a buffer the call only counts the UTF-16 units, which sizes the string for the
    // second call. The flag makes invalid bytes fail instead of being replaced.
    int n = MultiByteToWideChar(CodePage, MB_ERR_INVALID_CHARS, in.data(), (int)in.size(), 0, 0);
    if (n <= 0)
        return false;
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CodePage, MB_ERR_INVALID_CHARS, in.data(), (int)in.size(), &wide[0], n);
    *out = FromUtf16(wide);
    return true;
}

bool UnicodeToCp932Raw(const std::u32string& in, std::string* out)
{
    out->clear();
    if (in.empty())
        return true;
    std::wstring wide = ToUtf16(in);
    BOOL usedDefault = FALSE;
    // The flag forbids look-alike substitutes, and usedDefault reports a character that was
    // replaced by the default one; either would store a different name.
    int n = WideCharToMultiByte(CodePage, WC_NO_BEST_FIT_CHARS, wide.data(), (int)wide.size(), 0, 0, 0, &usedDefault);
    if (n <= 0 || usedDefault)
        return false;
    out->resize(n);
    WideCharToMultiByte(CodePage, WC_NO_BEST_FIT_CHARS, wide.data(), (int)wide.size(), &(*out)[0], n, 0, &usedDefault);
    return !usedDefault;
}
#else
// One whole conversion with iconv; false when any character does not convert.
bool Convert(const char* to, const char* from, const char* data, size_t size, std::string* out)
{
    out->clear();
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1)
        throw ToolError(std::string("this system cannot convert between ") + from + " and " + to);
    char* in = const_cast<char*>(data);
    size_t inLeft = size;
    bool ok = true;
    // Each pass yields at most 1024 bytes. E2BIG only says that the buffer is full: iconv has
    // already moved in and inLeft past what it converted, so the next pass goes on from there.
    // Other errors, such as an invalid or cut-off sequence, end the conversion with false.
    while (inLeft > 0) {
        char buffer[1024];
        char* o = buffer;
        size_t outLeft = sizeof buffer;
        size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
        out->append(buffer, o - buffer);
        if (r == (size_t)-1 && errno != E2BIG) {
            ok = false;
            break;
        }
        if (r != (size_t)-1 && r > 0) {      // irreversible conversions
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    return ok;
}

bool Cp932ToUnicode(const std::string& in, std::u32string* out)
{
    std::string raw;
    out->clear();
    // Naming the byte order keeps iconv from writing a byte order mark, which would otherwise
    // appear as a first character of the name.
    if (!Convert("UTF-32LE", "CP932", in.data(), in.size(), &raw))
        return false;
    // Puts the four bytes together lowest first, whatever the byte order of the host.
    for (size_t i = 0; i + 3 < raw.size(); i += 4)
        out->push_back((char32_t)((unsigned char)raw[i] | (unsigned char)raw[i + 1] << 8 |
                                  (unsigned char)raw[i + 2] << 16 | (unsigned char)raw[i + 3] << 24));
    return true;
}

bool UnicodeToCp932Raw(const std::u32string& in, std::string* out)
{
    std::string raw;
    for (char32_t c : in) {
        raw += (char)(c & 0xFF);
        raw += (char)((c >> 8) & 0xFF);
        raw += (char)((c >> 16) & 0xFF);
        raw += (char)((c >> 24) & 0xFF);
    }
    return Convert("CP932", "UTF-32LE", raw.data(), raw.size(), out);
}
#endif

// Exact conversions only: the result must convert back to the same text.
bool UnicodeToCp932(const std::u32string& in, std::string* out)
{
    std::u32string back;
    // A converter may send two different characters to one code. Only the one that the code
    // decodes to passes here, so a name read back from the archive equals the one that was packed.
    // On false, out may still hold bytes.
    return UnicodeToCp932Raw(in, out) && Cp932ToUnicode(*out, &back) && back == in;
}

// Why a name could not be a Windows file name, or nothing.
std::string FileNameProblem(const std::u32string& name)
{
    // The phrases returned complete a sentence in which the callers have already written "has" or
    // "it has"; an empty string means that the name is accepted.
    if (name.empty())
        return "an empty name";
    std::u32string n = name;
    if (n == U"." || n == U"..")
        return "the name of a folder link";
    for (char32_t c : n) {
        if (c < 0x20 || c == 0x7F)
            return "a control character";
        // Tested on code points and not on code page 932 bytes, where 0x5C may also be the second
        // half of a double-byte character.
        if (c == U'/' || c == U'\\')
            return "a path separator";
        if (c == U':' || c == U'*' || c == U'?' || c == U'"' || c == U'<' || c == U'>' || c == U'|')
            return std::string("the character ") + (char)c + " that Windows file names cannot hold";
    }
    if (n.back() == U' ' || n.back() == U'.')
        return "a blank or dot at its end, which Windows drops";
    // Device names, with or without an extension: Windows takes "PRN .txt"
    // and "NUL.tar.gz" for PRN and NUL too, as it drops blanks and dots at
    // the end of the part before the first dot.
    std::u32string base = n.substr(0, n.find(U'.'));
    while (!base.empty() && (base.back() == U' ' || base.back() == U'.'))
        base.pop_back();
    // The device names below are in upper case, so ASCII letters are raised first; "nul.txt" is
    // caught as NUL.
    for (char32_t& c : base)
        if (c >= U'a' && c <= U'z')
            c -= 0x20;
    static const char32_t* const devices[] = { U"CON", U"PRN", U"AUX", U"NUL", U"CONIN$", U"CONOUT$" };
    for (const char32_t* d : devices)
        if (base == d)
            return "the name of a Windows device";
    // Four characters exactly, the last from 1 to 9: "com5.log" is refused, while COM0 and COM10
    // pass.
    if (base.size() == 4 && (base.compare(0, 3, U"COM") == 0 || base.compare(0, 3, U"LPT") == 0) &&
        base[3] >= U'1' && base[3] <= U'9')
        return "the name of a Windows device";
    return "";
}

std::u32string HostFileName(const fs::path& file, std::string* shown)
{
    // A path that ends in a separator has an empty last component, which FileNameProblem then
    // refuses.
    fs::path name = file.filename();
#ifdef _WIN32
    std::wstring wide = name.wstring();
    std::u32string text = FromUtf16(wide);
    *shown = EncodeUtf8(text);
    return text;
#else
    std::string bytes = name.string();
    std::u32string text;
    if (!DecodeUtf8(bytes, &text))
        throw ToolError(ShownPath(file) + ": the file name is not valid UTF-8");
    *shown = bytes;
    return text;
#endif
}

// Maps one small letter to its capital and leaves other characters alone. It works one to one, so
// folding does not change the length of a key.
char32_t Fold(char32_t c)
{
    if (c >= U'a' && c <= U'z')
        return c - 0x20;
    if (c >= 0xFF41 && c <= 0xFF5A)            // full-width Latin
        return c - 0x20;
    // The final sigma, 0x03C2, is left out because 0x20 below it is 0x03A2, which is no letter.
    if (c >= 0x03B1 && c <= 0x03C9 && c != 0x03C2)   // Greek
        return c - 0x20;
    if (c >= 0x0430 && c <= 0x044F)            // Cyrillic
        return c - 0x20;
    // This letter lies outside the run above, and its capital is 0x50 below it instead of 0x20.
    if (c == 0x0451)
        return 0x0401;
    if (c >= 0x2170 && c <= 0x2179)            // small Roman numerals
        return c - 0x10;
    return c;
}

} // namespace

// The name is checked as code points first, then converted, then measured, as only the converted
// form has the length that counts for the archive.
std::string ArchiveNameOf(const fs::path& file)
{
    std::string shown;
    std::u32string text = HostFileName(file, &shown);
    std::string problem = FileNameProblem(text);
    if (!problem.empty())
        throw ToolError(ShownPath(file) + ": the name \"" + ShownText(shown) + "\" has " + problem);
    std::string name;
    if (!UnicodeToCp932(text, &name))
        throw ToolError(ShownPath(file) + ": the name \"" + ShownText(shown) +
                        "\" has characters that code page 932 (Shift-JIS) cannot represent");
    // Counts bytes, not characters: a kana takes two, so 130 of them already make 260.
    if (name.size() >= ArchiveNameSize)
        throw ToolError(ShownPath(file) + ": the name \"" + ShownText(shown) + "\" takes " + std::to_string(name.size()) +
                        " bytes in code page 932; an entry name holds at most " +
                        std::to_string(ArchiveNameSize - 1));
    return name;
}

// Asks only that the word converts. Unlike ArchiveNameOf it applies neither the file-name rules
// nor the length limit, so callers must not take the result for a name that could be packed.
std::string ArchiveNameFromArgument(const std::string& word)
{
    // Command-line words are UTF-8 on every host (qz2.cpp).
    std::u32string text;
    if (!DecodeUtf8(word, &text))
        throw ToolError("the name \"" + word + "\" is not valid UTF-8");
    std::string name;
    if (!UnicodeToCp932(text, &name))
        throw ToolError("the name \"" + word + "\" has characters that code page 932 (Shift-JIS) cannot represent");
    return name;
}

// The name is shown either wholly converted or wholly byte by byte: a single bad byte or control
// character turns every double-byte character in it into escapes too. The bytes 82 A0 0A come out
// as \x82\xA0\x0A.
std::string DisplayName(const std::string& archiveName)
{
    std::u32string text;
    if (Cp932ToUnicode(archiveName, &text)) {
        bool plain = true;
        for (char32_t c : text)
            if (c < 0x20 || c == 0x7F)
                plain = false;
        if (plain)
            return EncodeUtf8(text);
    }
    std::string shown;
    for (unsigned char b : archiveName) {
        // The backslash is escaped as well, so that one in the name cannot be taken for the start
        // of an escape.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            shown += (char)b;
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", b);
            shown += hex;
        }
    }
    return shown;
}

std::string ShownText(const std::string& text)
{
    std::string shown;
    // Takes one character at a time, so that a bad byte costs only itself and the next byte is
    // tried as a fresh start: E3 followed by 41 is shown as \xE3A.
    for (size_t i = 0; i < text.size();) {
        unsigned char b = (unsigned char)text[i];
        size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        std::u32string c;
        // The bytes of this one character go through DecodeUtf8, which also refuses overlong forms
        // and surrogates.
        if (length && i + length <= text.size() && DecodeUtf8(text.substr(i, length), &c) && c.size() == 1 &&
            !(c[0] < 0x20 || (c[0] >= 0x7F && c[0] < 0xA0))) {
            shown.append(text, i, length);
            i += length;
            continue;
        }
        // A control character (C1 ones are two bytes in UTF-8) or a byte that
        // is not UTF-8.
        size_t escaped = length == 2 && c.size() == 1 ? 2 : 1;
        // C2 9B decodes to the control character 0x9B, so both bytes are escaped together as
        // \xC2\x9B.
        for (size_t k = 0; k < escaped; k++) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", (unsigned char)text[i + k]);
            shown += hex;
        }
        i += escaped;
    }
    return shown;
}

std::string ShownPath(const fs::path& path)
{
    return ShownText(path.u8string());
}

fs::path ExtractPathFor(const fs::path& folder, const std::string& archiveName)
{
    std::u32string text;
    if (!Cp932ToUnicode(archiveName, &text))
        throw ToolError("the entry \"" + DisplayName(archiveName) + "\" has a name that is not code page 932");
    // Must come before the join: operator/ drops folder when its right side is an absolute path,
    // and ".." would lead out of it.
    std::string problem = FileNameProblem(text);
    if (!problem.empty())
        throw ToolError("the entry \"" + DisplayName(archiveName) + "\" cannot be a file name: it has " + problem);
#ifdef _WIN32
    return folder / fs::path(ToUtf16(text));
#else
    return folder / fs::path(EncodeUtf8(text));
#endif
}

std::u32string NameKey(const std::string& archiveName)
{
    std::u32string text;
    if (!Cp932ToUnicode(archiveName, &text)) {
        // Not code page 932: compare the bytes as they are, ASCII folded.
        text.clear();
        // Unicode ends at 0x10FFFF, so keys from 0x110000 up cannot equal the key of a name that
        // did convert. The byte 0x61 becomes 0x110061 and is folded to 0x110041.
        for (unsigned char b : archiveName)
            text.push_back(0x110000 + b);
        for (char32_t& c : text)
            if (c >= 0x110000 + 'a' && c <= 0x110000 + 'z')
                c -= 0x20;
        return text;
    }
    for (char32_t& c : text)
        c = Fold(c);
    return text;
}

bool HostCanHoldName(const fs::path& fileName)
{
    // native() counts bytes on Linux and UTF-16 units on Windows, the units of each host's limit.
    // A name of 100 kana takes 200 bytes in the archive and 300 in UTF-8, so it is refused on
    // Linux and accepted on Windows.
    return fileName.native().size() <= 255;
}

std::string HostNameTooLong(const std::string& archiveName, const fs::path& fileName)
{
#ifdef _WIN32
    const char* units = " UTF-16 units";
#else
    const char* units = " bytes";
#endif
    return "the entry \"" + DisplayName(archiveName) + "\" cannot be extracted on this host: its name takes " +
           std::to_string(fileName.native().size()) + units + " here, and the file system holds at most 255 (the "
           "archive may still be sound for the updater)";
}

std::string InstallRoomWarning(const std::string& archiveName)
{
    // The name, and a backslash in front of it.
    size_t room = archiveName.size() + 1 >= WindowsPathBytes ? 0 : WindowsPathBytes - archiveName.size() - 1;
    // A name of 158 bytes leaves 259 - 158 - 1 = 100 and passes; one of 159 leaves 99 and is
    // warned about. From 258 bytes on, room is 0, as the unsigned subtraction would otherwise wrap
    // around for longer names.
    if (room >= FolderRoomWanted)
        return "";
    return "the name \"" + DisplayName(archiveName) + "\" takes " + std::to_string(archiveName.size()) +
           " bytes in code page 932; a Windows path holds " + std::to_string(WindowsPathBytes) +
           ", which leaves " + std::to_string(room) +
           " bytes for the folders in front of it where players install the game";
}

bool DecodeUtf8Text(const std::string& utf8, std::u32string* text)
{
    return DecodeUtf8(utf8, text);
}

// Goes through the checked conversion and not the raw one, so true means that the bytes also
// convert back to the same text.
bool EncodeCodePage932(const std::u32string& text, std::string* cp932)
{
    return UnicodeToCp932(text, cp932);
}

bool DecodeCodePage932(const std::string& cp932, std::u32string* text)
{
    return Cp932ToUnicode(cp932, text);
}

std::string EncodeUtf8Text(const std::u32string& text)
{
    return EncodeUtf8(text);
}
