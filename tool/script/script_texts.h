// The texts that the updater shows: its script "UPDATE.INI" and the
// agreement texts that the script's [SETUP] names (AgreementText,
// AgreementTitle). The updater reads them in code page 932 (Shift-JIS); a
// publisher may write them in UTF-8, and qz2 pack converts them.
#ifndef TOOL_SCRIPT_TEXTS_H
#define TOOL_SCRIPT_TEXTS_H

#include <string>
#include <vector>

// The entry names that the script's section [SETUP] gives as AgreementText
// and AgreementTitle, read as the system's profile functions read them
// (section and keys without regard to case, the first of each, blanks and
// enclosing quotes removed); empty values are left out.
std::vector<std::string> AgreementEntryNames(const std::string& script);

// True when the bytes begin with the UTF-8 byte-order mark EF BB BF.
bool StartsWithUtf8Mark(const std::vector<unsigned char>& text);

// UTF-8 text, a byte-order mark at its start left out, in code page 932.
// Characters that Japanese text written elsewhere often has in place of
// their code page 932 forms (the wave dash 〜, the minus sign −, the em
// dash —, the double vertical line ‖, and ¢ £ ¬) are taken as those forms.
// Throws ToolError that names each line (from 1) with bytes that are not
// UTF-8 or a character that code page 932 cannot hold; what names the file.
std::vector<unsigned char> Utf8TextToCodePage932(const std::vector<unsigned char>& text, const std::string& what);

// A text that is either UTF-8 (taken so when it starts with the byte-order
// mark or is UTF-8 throughout) or code page 932 already, in code page 932.
// Throws ToolError naming each line that is neither; what names the file.
std::vector<unsigned char> TextToCodePage932(const std::vector<unsigned char>& text, const std::string& what);

#endif
