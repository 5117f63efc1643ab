/*
 * Builds pseudo-random bytes with the kinds of redundancy found in game files, and lists the files
 * that the codec benchmark measures. MakeCorpus seeds one Random from the seed and the kind, and
 * Make hands it to that kind's generator, which appends whole units (a word, a function, a pixel
 * row, a record) until the buffer holds at least the wanted size; MakeCorpus then cuts the
 * surplus. Each draw advances the one shared state, so adding, dropping or moving a draw changes
 * the bytes after it. GameCorpusFiles gives only kinds, sizes and seeds, and its caller makes the
 * data.
 */
#include "bench/corpus.h"

#include <math.h>

#include <string>

namespace {

typedef std::vector<unsigned char> Bytes;

// A xorshift generator with a multiplied output. Its whole state is x_, so equal seeds give equal
// sequences, without relying on the library's distributions.
class Random {
public:
    // The added constant keeps seed 0 from giving a zero state, which the shifts and xors in Next
    // could never leave.
    explicit Random(uint64_t seed) : x_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}

    uint32_t Next()
    {
        x_ ^= x_ >> 12;
        x_ ^= x_ << 25;
        x_ ^= x_ >> 27;
        // The multiplication mixes the state, and the upper half of the product is returned
        // because its low bits are the weaker ones.
        return (uint32_t)((x_ * 0x2545F4914F6CDD1Dull) >> 32);
    }
    // Scales the draw by a 64-bit product instead of taking a remainder: the result is 0 to n - 1,
    // and a draw of 0x80000000 with n = 40 gives 20.
    uint32_t Below(uint32_t n) { return (uint32_t)(((uint64_t)Next() * n) >> 32); }
    double Unit() { return Next() / 4294967296.0; }
    // Small indexes far more often than large ones.
    uint32_t Skewed(uint32_t n)
    {
        // Unit stays below 1, so the cubed value times n stays below n and is a valid index. Half
        // of the draws land in the first eighth: u = 0.5 with n = 1500 gives 187.
        double u = Unit();
        return (uint32_t)(n * u * u * u);
    }

private:
    uint64_t x_;
};

// Low byte first. A negative sample comes out in two's complement: -2 becomes FE FF.
void Put16(Bytes& out, int v)
{
    out.push_back((unsigned char)v);
    out.push_back((unsigned char)(v >> 8));
}

void Put32(Bytes& out, uint32_t v)
{
    Put16(out, (int)(v & 0xFFFF));
    Put16(out, (int)(v >> 16));
}

void Text(Bytes& out, size_t size, Random& r)
{
    static const char* const syllables[] = { "ka", "ri", "to", "ne", "su", "mo", "ha", "yu", "shi", "ro",
                                             "an", "el", "or", "in", "ver", "sta", "game", "data", "file",
                                             "up", "date", "th", "e", "ing", "s", "er", "qu", "al" };
    const uint32_t syllableCount = sizeof syllables / sizeof syllables[0];
    // The vocabulary is drawn once per call, and the skewed picks below then favour its first
    // words. That repetition is what gives a compressor its matches.
    std::vector<std::string> words;
    for (int i = 0; i < 1500; i++) {
        std::string w;
        unsigned parts = 1 + r.Below(3);
        for (unsigned p = 0; p < parts; p++)
            w += syllables[r.Below(syllableCount)];
        words.push_back(w);
    }
    unsigned column = 0;
    bool startOfSentence = true;
    while (out.size() < size) {
        if (r.Below(40) == 0) {
            // A script-like line now and then.
            std::string line = "File" + std::to_string(r.Below(100)) + "=" + words[r.Skewed(1500)] + "\\" +
                               words[r.Skewed(1500)] + ".dat," + std::to_string(r.Below(70000)) + "\r\n";
            // The line brings its own CR LF, so the column count starts again. A pending start of
            // sentence stays pending for the next word.
            out.insert(out.end(), line.begin(), line.end());
            column = 0;
            continue;
        }
        std::string w = words[r.Skewed(1500)];
        // The arithmetic needs a lower-case first letter, which each of the syllables has.
        if (startOfSentence)
            w[0] = (char)(w[0] - 'a' + 'A');
        startOfSentence = false;
        uint32_t mark = r.Below(16);
        if (mark == 0) {
            w += ".";
            startOfSentence = true;
        } else if (mark == 1) {
            w += ",";
        }
        // A word that would pass column 72 starts a new line: column 70 and a four-letter word
        // give 74. The line break stands in for the space, and a word at column 0 gets neither.
        if (column + w.size() > 72) {
            out.insert(out.end(), { '\r', '\n' });
            column = 0;
        } else if (column) {
            out.push_back(' ');
            column++;
        }
        out.insert(out.end(), w.begin(), w.end());
        column += (unsigned)w.size();
    }
}

// Only resembles x86 code and is not meant to run: jump distances are random and need not hit the
// start of an instruction. The size is checked between functions, so the last one is completed
// before MakeCorpus cuts it.
void Code(Bytes& out, size_t size, Random& r)
{
    std::vector<uint32_t> functions, globals;
    for (int i = 0; i < 300; i++)
        functions.push_back(0x401000 + r.Below(0x80000));
    for (int i = 0; i < 200; i++)
        globals.push_back(0x480000 + 4 * r.Below(0x8000));
    // The address that out[0] is taken to have. Call distances are computed from it, so out must
    // hold nothing but this code.
    const uint32_t base = 0x401000;
    while (out.size() < size) {
        // Prologue, body, epilogue, padding.
        out.insert(out.end(), { 0x55, 0x8B, 0xEC, 0x83, 0xEC, (unsigned char)(4 * (1 + r.Below(16))) });
        unsigned statements = 5 + r.Below(40);
        for (unsigned i = 0; i < statements; i++) {
            unsigned char reg = (unsigned char)r.Below(8);
            // A signed 8-bit offset from the frame pointer, -4 to -48 in steps of 4 (0xFC down to
            // 0xD0), with the nearest locals the most frequent.
            unsigned char local = (unsigned char)(0x100 - 4 * (1 + r.Skewed(12)));
            switch (r.Below(10)) {
            case 0:
            case 1:
                out.insert(out.end(), { 0x8B, (unsigned char)(0x45 | (reg & 3) << 3), local });
                break;
            case 2:
                out.insert(out.end(), { 0x89, (unsigned char)(0x45 | (reg & 3) << 3), local });
                break;
            case 3: {
                out.push_back(0xE8);
                // A call stores the distance from the instruction after it. The opcode is already
                // in out, so 4 more bytes reach that point: with the opcode at offset 0x10, here
                // is 0x401015, and a function at 0x401100 is stored as 0xEB. Calls to one function
                // thus differ in bytes from place to place. A function further back wraps round to
                // a negative distance.
                uint32_t here = base + (uint32_t)out.size() + 4;
                Put32(out, functions[r.Skewed(300)] - here);
                out.insert(out.end(), { 0x83, 0xC4, (unsigned char)(4 * r.Below(4)) });
                break;
            }
            case 4:
                out.push_back(0x68);
                Put32(out, globals[r.Skewed(200)]);
                break;
            case 5:
                out.insert(out.end(), { 0x83, (unsigned char)(0xF8 | (reg & 7)), (unsigned char)r.Skewed(64) });
                out.insert(out.end(), { (unsigned char)(0x74 + r.Below(4)), (unsigned char)(2 + r.Below(60)) });
                break;
            case 6:
                out.insert(out.end(), { 0x33, (unsigned char)(0xC0 | reg << 3 | reg) });
                break;
            case 7:
                out.insert(out.end(), { 0xA1 });
                Put32(out, globals[r.Skewed(200)]);
                break;
            case 8:
                out.insert(out.end(), { 0x8D, 0x4D, local, 0x51 });
                break;
            default:
                out.insert(out.end(), { 0x85, 0xC0, 0x0F, 0x84 });
                Put32(out, r.Below(400));
                break;
            }
        }
        out.insert(out.end(), { 0x8B, 0xE5, 0x5D, 0xC3 });
        // Pads to a multiple of 16, so that each function starts on a 16-byte boundary of out.
        while (out.size() % 16)
            out.push_back(0xCC);
    }
}

void Bitmap(Bytes& out, size_t size, Random& r)
{
    const unsigned width = 640;
    // Rounds up to one row more than the full rows in size, so the rows always cover it: 196608
    // bytes are 102 full rows of 1920 bytes, and height is 103.
    unsigned height = (unsigned)(size / (width * 3) + 1);
    struct Shape {
        unsigned x0, y0, x1, y1;
        unsigned char color[3];
        bool dithered;
    };
    std::vector<Shape> shapes;
    for (int i = 0; i < 40; i++) {
        Shape s;
        s.x0 = r.Below(width);
        s.y0 = r.Below(height);
        // A shape may reach past the right or bottom edge; the pixel loops stop at the edge and so
        // clip it.
        s.x1 = s.x0 + 8 + r.Below(200);
        s.y1 = s.y0 + 8 + r.Below(150);
        for (int c = 0; c < 3; c++)
            s.color[c] = (unsigned char)r.Below(256);
        s.dithered = r.Below(3) == 0;
        shapes.push_back(s);
    }
    for (unsigned y = 0; y < height && out.size() < size; y++) {
        for (unsigned x = 0; x < width; x++) {
            unsigned char px[3] = { (unsigned char)(x * 255 / width), (unsigned char)(y * 3),
                                    (unsigned char)((x + y) / 5) };
            // Shapes are painted in list order, so the last one that covers a pixel gives its
            // colour.
            for (const Shape& s : shapes) {
                if (x >= s.x0 && x < s.x1 && y >= s.y0 && y < s.y1) {
                    for (int c = 0; c < 3; c++) {
                        int v = s.color[c];
                        // Shifts each channel by -4 to +4. The clamp below keeps a value near 0 or
                        // 255 from wrapping to the other end.
                        if (s.dithered)
                            v += (int)r.Below(9) - 4;
                        px[c] = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
                    }
                }
            }
            out.insert(out.end(), px, px + 3);
        }
    }
}

void Audio(Bytes& out, size_t size, Random& r)
{
    const double rate = 22050;
    const double pi = 3.14159265358979323846;
    double phase[3] = { 0, 0, 0 };
    double frequency[3] = { 220, 330, 440 };
    size_t n = 0;
    while (out.size() < size) {
        // A new chord every 5512 frames, a quarter of a second. It already happens at n = 0, so
        // the starting frequencies above are replaced before use. The notes are semitone steps
        // from 110 Hz to about 831 Hz.
        if (n % 5512 == 0) {
            for (int k = 0; k < 3; k++)
                frequency[k] = 110.0 * pow(2.0, r.Below(36) / 12.0);
        }
        // Falls from 1.0 at the start of a chord to about 0.41 at its end.
        double envelope = 0.3 + 0.7 * exp(-(double)(n % 5512) / 3000.0);
        double v = 0;
        for (int k = 0; k < 3; k++) {
            // The phase runs on across chord changes, so a new frequency bends the wave without a
            // jump.
            phase[k] += 2 * pi * frequency[k] / rate;
            v += sin(phase[k]) / (k + 1);
        }
        double noise = (r.Unit() + r.Unit() + r.Unit() - 1.5) * 300;
        // Fits 16 bits without a clamp: the three tones sum to at most 1 + 1/2 + 1/3, which times
        // 9000 is 16500, and the noise adds at most 450. Check this sum before raising a factor.
        int left = (int)(v * envelope * 9000 + noise);
        int right = (int)(v * envelope * 7000 + noise * 0.5);
        Put16(out, left);
        Put16(out, right);
        n++;
    }
}

void Noise(Bytes& out, size_t size, Random& r)
{
    while (out.size() < size)
        Put32(out, r.Next());
}

// Shift-JIS scenario script: commands, speaker names and lines of
// double-byte text from a skewed vocabulary.
void Script(Bytes& out, size_t size, Random& r)
{
    std::vector<Bytes> words;
    for (int i = 0; i < 2000; i++) {
        Bytes w;
        unsigned chars = 1 + r.Below(4);
        for (unsigned c = 0; c < chars; c++) {
            switch (r.Below(4)) {
            case 0:
            case 1:                                   // hiragana
                w.push_back(0x82);
                // Second bytes 9F to F1, the hiragana of this row.
                w.push_back((unsigned char)(0x9F + r.Skewed(83)));
                break;
            case 2:                                   // katakana
                w.push_back(0x83);
                // Ends at 7D, short of 7F, which is no valid second byte in Shift-JIS.
                w.push_back((unsigned char)(0x40 + r.Below(62)));
                break;
            default:                                  // kanji
                // First bytes 88 to 9B with second bytes 9F to F8. The kanji of row 88 begin at
                // 9F, so lower second bytes are left out.
                w.push_back((unsigned char)(0x88 + r.Skewed(20)));
                w.push_back((unsigned char)(0x9F + r.Below(90)));
                break;
            }
        }
        words.push_back(w);
    }
    static const char* const commands[] = { "@bg ", "@bgm ", "@se ", "@wait ", "@chara ", "@face " };
    static const unsigned char open[] = { 0x81, 0x79 }, close[] = { 0x81, 0x7A };       // 【 】
    static const unsigned char quote[] = { 0x81, 0x75 }, unquote[] = { 0x81, 0x76 };    // 「 」
    static const unsigned char stop[] = { 0x81, 0x42 }, comma[] = { 0x81, 0x41 };      // 。 、
    while (out.size() < size) {
        if (r.Below(4) == 0) {
            std::string c = commands[r.Below(6)] + std::to_string(r.Skewed(400)) + "\r\n";
            out.insert(out.end(), c.begin(), c.end());
            continue;
        }
        out.insert(out.end(), open, open + 2);
        // Speakers come from the first 40 words, which the skewed picks for the dialogue favour
        // too.
        const Bytes& name = words[r.Skewed(40)];
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), close, close + 2);
        out.insert(out.end(), quote, quote + 2);
        unsigned n = 3 + r.Below(14);
        for (unsigned i = 0; i < n; i++) {
            const Bytes& w = words[r.Skewed(2000)];
            out.insert(out.end(), w.begin(), w.end());
            if (r.Below(6) == 0)
                out.insert(out.end(), comma, comma + 2);
        }
        out.insert(out.end(), stop, stop + 2);
        out.insert(out.end(), unquote, unquote + 2);
        out.insert(out.end(), { '\r', '\n' });
    }
}

// CSV table of items: ids, names, small numbers, prices, flags.
void Table(Bytes& out, size_t size, Random& r)
{
    std::vector<std::string> names;
    static const char* const parts[] = { "Iron", "Steel", "Magic", "Holy", "Dark", "Sword", "Shield", "Potion",
                                         "Ring", "Bow", "Staff", "Herb", "Gem", "Scroll", "Armor", "Boots" };
    for (int i = 0; i < 300; i++)
        names.push_back(std::string(parts[r.Below(16)]) + parts[r.Below(16)]);
    std::string header = "id,name,type,level,attack,defense,price,weight,flags\r\n";
    out.insert(out.end(), header.begin(), header.end());
    // Ids count up from 1000, so no two rows are equal even when the other fields agree.
    for (unsigned id = 1000; out.size() < size; id++) {
        // The weight is cut to one decimal: 73 gives 7.3, printed as "7.300000" and cut to "7.3".
        // It stays below 10, so three characters suffice. Two rows in three have the flags "0".
        std::string row = std::to_string(id) + "," + names[r.Skewed(300)] + "," + std::to_string(r.Below(8)) +
                          "," + std::to_string(1 + r.Skewed(99)) + "," + std::to_string(r.Skewed(500)) + "," +
                          std::to_string(r.Skewed(300)) + "," + std::to_string(10 * r.Skewed(5000)) + "," +
                          std::to_string(r.Below(100) / 10.0).substr(0, 3) + "," +
                          (r.Below(3) ? "0" : std::to_string(r.Below(16))) + "\r\n";
        out.insert(out.end(), row.begin(), row.end());
    }
}

// 8-bit palette pixels: flat areas, stripes and dithered patches.
void Bitmap8(Bytes& out, size_t size, Random& r)
{
    const unsigned width = 512;
    for (unsigned i = 0; i < 256; i++) {                     // the palette, as in a BMP
        out.push_back((unsigned char)(i * 3));
        out.push_back((unsigned char)(i * 5));
        out.push_back((unsigned char)(i * 7));
        out.push_back(0);
    }
    std::vector<unsigned char> row(width);
    for (unsigned y = 0; out.size() < size; y++) {
        // Otherwise the row before is used again, which gives the vertical repetition of flat
        // areas. Row 0 meets the first condition, so row is filled before its first use.
        if (y % 24 == 0 || r.Below(8) == 0) {
            unsigned char base = (unsigned char)r.Below(256);
            for (unsigned x = 0; x < width; x++) {
                // The divisor, 16 to 79, is drawn anew for each pixel, so colours change at
                // irregular places. x = 0 always takes a new colour, and x = 1 to 15 never do.
                if (x % (16 + r.Below(64)) == 0)
                    base = (unsigned char)r.Below(256);
                row[x] = base;
            }
        }
        for (unsigned x = 0; x < width; x++) {
            unsigned char v = row[x];
            // Selects diagonal bands of 32 by 32 tiles, about one in five. The dither goes into v
            // and not into row, so it does not build up when the row is repeated.
            if ((x / 32 + y / 32) % 5 == 0)
                v = (unsigned char)(v + r.Below(3));           // dithered patch
            out.push_back(v);
        }
    }
}

// Save data: fixed records, mostly zero, with counters and flag arrays that
// change a little from slot to slot.
void Save(Bytes& out, size_t size, Random& r)
{
    // The slot lives through the whole call: each record is the one before with at most 12 bytes
    // changed, so a compressor finds long matches 4104 bytes back (an 8-byte header and 4096 bytes
    // of slot).
    Bytes slot(4096, 0);
    for (size_t i = 0; i < slot.size(); i++)
        if (r.Below(6) == 0)
            slot[i] = (unsigned char)r.Skewed(256);
    for (uint32_t n = 0; out.size() < size; n++) {
        for (int k = 0; k < 12; k++)
            slot[r.Below((uint32_t)slot.size())] = (unsigned char)r.Skewed(256);
        Put32(out, 0x45564153);                              // "SAVE"
        Put32(out, n);
        out.insert(out.end(), slot.begin(), slot.end());
    }
}

// out must come in empty, since the generators compare its whole length with size.
void Make(CorpusKind kind, Bytes& out, size_t size, Random& r)
{
    switch (kind) {
    case CorpusText:
        Text(out, size, r);
        break;
    case CorpusCode:
        Code(out, size, r);
        break;
    case CorpusBitmap:
        Bitmap(out, size, r);
        break;
    case CorpusAudio:
        Audio(out, size, r);
        break;
    case CorpusNoise:
        Noise(out, size, r);
        break;
    case CorpusScript:
        Script(out, size, r);
        break;
    case CorpusTable:
        Table(out, size, r);
        break;
    case CorpusBitmap8:
        Bitmap8(out, size, r);
        break;
    case CorpusSave:
        Save(out, size, r);
        break;
    default: {
        const size_t piece = 64 * 1024;
        // The remainder runs through the kinds before CorpusMixed and never reaches it, so the
        // recursion is one level deep.
        for (unsigned i = 0; out.size() < size; i = (i + 1) % CorpusMixed) {
            // Each piece gets a buffer of its own, because a generator stops by the length of the
            // buffer it is given. The Random is shared, so a later piece of the same kind differs
            // from the earlier one.
            Bytes part;
            Make((CorpusKind)i, part, piece, r);
            // Cuts what the generator wrote beyond the piece, so kinds change exactly at multiples
            // of 64 KiB.
            part.resize(piece);
            out.insert(out.end(), part.begin(), part.end());
        }
        break;
    }
    }
}

} // namespace

// The names stand in the order of CorpusKind; a new kind needs its name at the same place.
// CorpusKindCount and above give "?".
const char* CorpusName(CorpusKind kind)
{
    static const char* const names[] = { "text",   "code",  "bitmap", "audio", "noise",
                                         "script", "table", "bitmap8", "save", "mixed" };
    return kind < CorpusKindCount ? names[kind] : "?";
}

std::vector<unsigned char> MakeCorpus(CorpusKind kind, size_t size, uint64_t seed)
{
    // Mixes the kind in, so one seed gives each kind a sequence of its own: with seed 1, text
    // starts from 31 and code from 32. The factor exceeds the number of kinds, so neighbouring
    // seeds do not overlap.
    Random r(seed * 31 + (uint64_t)kind);
    Bytes out;
    // Room for the usual surplus of the last unit; a pixel row or a save record can exceed it, and
    // the vector then grows.
    out.reserve(size + 1024);
    Make(kind, out, size, r);
    // Only ever shortens, as each generator has reached size by now.
    out.resize(size);
    return out;
}

std::vector<CorpusFile> GameCorpusFiles()
{
    const size_t K = 1024, M = 1024 * 1024;
    struct Kind {
        CorpusKind kind;
        // Kinds with fewer than six sizes leave the rest zero, and the loop below skips those.
        // codec_bench divides by the size, so no empty file may enter the list.
        size_t sizes[6];
    };
    static const Kind kinds[] = {
        { CorpusScript, { 16 * K, 48 * K, 128 * K, 512 * K, 1 * M, 2 * M } },
        { CorpusTable, { 16 * K, 64 * K, 256 * K, 1 * M } },
        { CorpusText, { 32 * K, 256 * K, 1 * M } },
        { CorpusBitmap8, { 64 * K, 256 * K, 1 * M, 3 * M } },
        { CorpusBitmap, { 192 * K, 768 * K, 3 * M, 9 * M } },
        { CorpusAudio, { 512 * K, 2 * M, 8 * M } },
        { CorpusCode, { 64 * K, 256 * K, 1 * M, 3 * M } },
        { CorpusNoise, { 256 * K, 1 * M, 4 * M, 16 * M } },
        { CorpusSave, { 16 * K, 32 * K, 64 * K, 128 * K, 1 * M, 3 * M } },
    };
    std::vector<CorpusFile> files;
    // Seeds are numbered in list order, so files of the same kind differ in content. An entry put
    // in the middle shifts the seeds of all later files, and their data with them, so earlier
    // benchmark figures no longer compare.
    uint64_t seed = 1;
    for (const Kind& k : kinds)
        for (size_t size : k.sizes)
            if (size)
                files.push_back({ k.kind, size, seed++ });
    return files;
}
