#include "name_index.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameFolded(const char* a, const char* b)
{
    for (; *a != '\0' && FoldCase(*a) == FoldCase(*b); ++a, ++b) {
    }
    return FoldCase(*a) == FoldCase(*b);
}

// The fold to upper case puts "AB" before "A_", as B is 42h and the underscore 5Fh. The unsigned
// comparison puts UTF-8 bytes from 80h up after all of ASCII.
bool FoldedBefore(const char* a, const char* b)
{
    const char* x = a;
    const char* y = b;
    for (; *x != '\0' && FoldCase(*x) == FoldCase(*y); ++x, ++y) {
    }
    unsigned char fx = static_cast<unsigned char>(FoldCase(*x));
    unsigned char fy = static_cast<unsigned char>(FoldCase(*y));
    if (fx != fy)
        return fx < fy;
    return strcmp(a, b) < 0;
}

namespace {

// A pattern that is "*" and then plain characters: the name's tail is all
// there is to compare, without trying each place the star could end.
bool MatchesStarAndTail(const char* tail, const char* name)
{
    size_t tailLength = strlen(tail);
    size_t nameLength = strlen(name);
    if (nameLength < tailLength)
        return false;
    for (const char* at = name + nameLength - tailLength; *tail != '\0'; ++tail, ++at) {
        if (FoldCase(*tail) != FoldCase(*at))
            return false;
    }
    return true;
}

}  // namespace

bool MatchesPattern(const char* pattern, const char* name)
{
    if (*pattern == '*' && strpbrk(pattern + 1, "*?") == nullptr)
        return MatchesStarAndTail(pattern + 1, name);
    if (*pattern == '\0')
        return *name == '\0';
    if (*pattern == '*')
        return MatchesPattern(pattern + 1, name) || (*name != '\0' && MatchesPattern(pattern, name + 1));
    if (*name == '\0')
        return false;
    if (*pattern != '?' && FoldCase(*pattern) != FoldCase(*name))
        return false;
    return MatchesPattern(pattern + 1, name + 1);
}

namespace {

// Each byte is folded before it is mixed in, so names equal but for case start their probe at the
// same slot.
uint32_t FoldedHash(const char* name)
{
    uint32_t hash = 2166136261u;
    for (; *name != '\0'; ++name)
        hash = (hash ^ static_cast<unsigned char>(FoldCase(*name))) * 16777619u;
    return hash;
}

// Each name stored once in Arena, found by its folded form through an
// open-addressed table of offsets into Arena. The arena only grows, so an
// offset stays good for as long as the index lives.
struct DirectoryIndex {
    bool Loaded = false;
    std::vector<char> Arena;
    std::vector<uint32_t> Slots;  // kEmptySlot, kErasedSlot, or an offset plus kSlotBias
    // The folded hash of each slot's name, so that a lookup compares only
    // the names that may be its own.
    std::vector<uint32_t> Hashes;
    size_t Live = 0;
    size_t Erased = 0;
};
constexpr uint32_t kEmptySlot = 0;
constexpr uint32_t kErasedSlot = 1;
// Moves offsets clear of the two marks: the name at offset 0 is stored as 2.
constexpr uint32_t kSlotBias = 2;

DirectoryIndex gIndex;
// The one search the installer makes at a time: its matching names, in order.
std::vector<uint32_t> gSearchEntries;

const char* NameAt(uint32_t slot) { return &gIndex.Arena[slot - kSlotBias]; }

// The one name order, for the slots of two names.
struct SlotBefore {
    bool operator()(uint32_t a, uint32_t b) const { return FoldedBefore(NameAt(a), NameAt(b)); }
};

// The slot holding a name equal to this one but for case, or the slot where it would go.
size_t FindSlot(const char* name, uint32_t hash, bool& found)
{
    size_t mask = gIndex.Slots.size() - 1;
    size_t at = hash & mask;
    size_t firstErased = SIZE_MAX;
    for (;; at = (at + 1) & mask) {
        uint32_t slot = gIndex.Slots[at];
        if (slot == kEmptySlot) {
            found = false;
            return firstErased != SIZE_MAX ? firstErased : at;
        }
        if (slot == kErasedSlot) {
            if (firstErased == SIZE_MAX)
                firstErased = at;
        } else if (gIndex.Hashes[at] == hash && SameFolded(NameAt(slot), name)) {
            found = true;
            return at;
        }
    }
}

size_t FindSlot(const char* name, bool& found) { return FindSlot(name, FoldedHash(name), found); }

void Place(size_t at, uint32_t slot, uint32_t hash)
{
    gIndex.Slots[at] = slot;
    gIndex.Hashes[at] = hash;
}

void GrowIfFull()
{
    if (!gIndex.Slots.empty() && (gIndex.Live + gIndex.Erased + 1) * 2 <= gIndex.Slots.size())
        return;
    std::vector<uint32_t> old;
    std::vector<uint32_t> oldHashes;
    old.swap(gIndex.Slots);
    oldHashes.swap(gIndex.Hashes);
    size_t size = 64;
    while (size < (gIndex.Live + 1) * 4)
        size *= 2;
    gIndex.Slots.assign(size, kEmptySlot);
    gIndex.Hashes.assign(size, 0);
    gIndex.Live = 0;
    gIndex.Erased = 0;
    for (size_t i = 0; i < old.size(); ++i) {
        if (old[i] >= kSlotBias) {
            bool found = false;
            Place(FindSlot(NameAt(old[i]), oldHashes[i], found), old[i], oldHashes[i]);
            ++gIndex.Live;
        }
    }
}

void EraseName(const char* name)
{
    if (gIndex.Slots.empty())
        return;
    bool found = false;
    size_t at = FindSlot(name, found);
    // Only the exact spelling is erased; a name that differs in case stays.
    if (!found || strcmp(NameAt(gIndex.Slots[at]), name) != 0)
        return;
    // Marked erased, not empty: an empty slot would cut off names whose probe once passed over
    // this one.
    gIndex.Slots[at] = kErasedSlot;
    --gIndex.Live;
    ++gIndex.Erased;
}

}  // namespace

void IndexClear()
{
    // The search list goes too, since its entries are offsets into the arena dropped here.
    gIndex = DirectoryIndex();
    gSearchEntries.clear();
}

DosStatus IndexLoad()
{
    if (gIndex.Loaded)
        return kStatusOk;
    IndexClear();
    DosStatus status = HostReadDirectory();
    if (status != kStatusOk) {
        // Names added before the reading failed are dropped, so that no part of a directory passes
        // for the whole.
        IndexClear();
        return status;
    }
    gIndex.Loaded = true;
    return kStatusOk;
}

void IndexAdd(const char* name)
{
    GrowIfFull();
    bool found = false;
    uint32_t hash = FoldedHash(name);
    size_t at = FindSlot(name, hash, found);
    if (found)
        return;
    if (gIndex.Slots[at] == kErasedSlot)
        --gIndex.Erased;
    uint32_t offset = static_cast<uint32_t>(gIndex.Arena.size());
    gIndex.Arena.insert(gIndex.Arena.end(), name, name + strlen(name) + 1);
    Place(at, offset + kSlotBias, hash);
    ++gIndex.Live;
}

const char* IndexLookup(const char* name)
{
    if (gIndex.Slots.empty())
        return nullptr;
    bool found = false;
    size_t at = FindSlot(name, found);
    return found ? NameAt(gIndex.Slots[at]) : nullptr;
}

const char* StoredName(const Text255& name)
{
    if (IndexLoad() != kStatusOk)
        return name.Chars;
    const char* stored = IndexLookup(name.Chars);
    return stored != nullptr ? stored : name.Chars;
}

bool IsTaken(const Text255& name) { return IndexLoad() == kStatusOk && IndexLookup(name.Chars) != nullptr; }

bool IsKnownTaken(const Text255& name) { return gIndex.Loaded && IndexLookup(name.Chars) != nullptr; }

void IndexRecordRename(const char* storedFrom, const char* to)
{
    if (!gIndex.Loaded)
        return;
    // Copied first: both may point into the arena, which the insert can move.
    std::string from = storedFrom;
    std::string target = to;
    EraseName(from.c_str());
    IndexAdd(target.c_str());
}

void IndexRecordCreate(const char* name)
{
    if (gIndex.Loaded)
        IndexAdd(name);
}

void IndexRecordDelete(const char* storedName)
{
    if (!gIndex.Loaded)
        return;
    std::vector<char> name(storedName, storedName + strlen(storedName) + 1);
    EraseName(name.data());
}

size_t IndexSearchStart(const char* pattern)
{
    gSearchEntries.clear();
    // A pattern without wild cards matches one name at most: look it up.
    if (strpbrk(pattern, "*?") == nullptr) {
        bool found = false;
        size_t at = gIndex.Slots.empty() ? 0 : FindSlot(pattern, found);
        if (found)
            gSearchEntries.push_back(gIndex.Slots[at]);
        return gSearchEntries.size();
    }
    for (uint32_t slot : gIndex.Slots) {
        if (slot >= kSlotBias && MatchesPattern(pattern, NameAt(slot)))
            gSearchEntries.push_back(slot);
    }
    std::sort(gSearchEntries.begin(), gSearchEntries.end(), SlotBefore());
    return gSearchEntries.size();
}

const char* IndexSearchName(size_t position) { return NameAt(gSearchEntries[position]); }

DosStatus DosLookUp(const Text255& name)
{
    if (!DosIsPlainName(name))
        return kStatusPathNotFound;
    DosStatus status = IndexLoad();
    if (status != kStatusOk)
        return status;
    return IndexLookup(name.Chars) != nullptr ? kStatusOk : kStatusFileNotFound;
}

// Every kind of entry is yielded (the installer always asks for all), in name order.
DosStatus DosFindFirst(const Text255& pattern, uint8_t /*attributeMask*/, DosSearch& search)
{
    if (!HostIsPlainPattern(pattern))
        return kStatusPathNotFound;
    DosStatus status = IndexLoad();
    if (status != kStatusOk)
        return status;
    // One before the first match, so that DosFindNext serves the first name and the later ones
    // alike.
    search.Position = -1;
    IndexSearchStart(pattern.Chars);
    return DosFindNext(search);
}

DosStatus DosFindNext(DosSearch& search)
{
    if (search.Position + 1 >= static_cast<int32_t>(gSearchEntries.size()))
        return kStatusNoMoreFiles;
    ++search.Position;
    search.FoundName = TextOf(IndexSearchName(static_cast<size_t>(search.Position)));
    return kStatusOk;
}

namespace {

// A plain 8.3 name in capitals: on FAT it has no long name that a cut
// could lose and leave its short alias behind.
const char kTemporaryNameFormat[] = "GLENT%03X.TMP";

bool AreHexDigits(const char* from, const char* to)
{
    for (const char* digit = from; digit != to; ++digit) {
        char folded = FoldCase(*digit);
        if (!((folded >= '0' && folded <= '9') || (folded >= 'A' && folded <= 'F')))
            return false;
    }
    return true;
}

}  // namespace

bool IsPassingName(const char* name)
{
    // Ours today, in any case; earlier runs' long names; and their FAT
    // aliases, left where a cut lost the long name.
    size_t length = strlen(name);
    if (length == 12 && MatchesPattern("GLENT???.TMP", name) && AreHexDigits(name + 5, name + 8))
        return true;
    if (length == 16 && MatchesPattern("glent-??????.tmp", name) && AreHexDigits(name + 6, name + 12))
        return true;
    return length == 12 && MatchesPattern("GLENT-~?.TMP", name) && name[7] >= '1' && name[7] <= '9';
}

std::vector<std::string> IndexPassingNames()
{
    std::vector<uint32_t> slots;
    for (uint32_t slot : gIndex.Slots) {
        if (slot >= kSlotBias && IsPassingName(NameAt(slot)))
            slots.push_back(slot);
    }
    std::sort(slots.begin(), slots.end(), SlotBefore());
    std::vector<std::string> names;
    for (uint32_t slot : slots)
        names.emplace_back(NameAt(slot));
    return names;
}

Text255 TemporaryName(uint32_t number)
{
    char name[32];
    snprintf(name, sizeof name, kTemporaryNameFormat, number & 0xFFFu);
    return TextOf(name);
}

DosStatus DosRenameAside(const Text255& name, Text255& aside)
{
    // A run on another machine of a share may move a file aside at the same
    // moment: a name taken meanwhile is passed over for the next.
    static uint32_t sequence = static_cast<uint32_t>(time(nullptr)) * 2654435761u;
    for (int attempt = 0; attempt < 100; ++attempt) {
        aside = TemporaryName(sequence++ * 2654435761u);
        if (IsTaken(aside))
            continue;
        DosStatus status = HostRenameAside(name, aside);
        // Refused for a name another program took meanwhile: another one.
        if (status != kStatusAccessDenied || DosLookUp(aside) != kStatusOk)
            return status;
    }
    return kStatusAccessDenied;
}

// The replace on these hosts is one rename: nothing is ever left half done.
DosStatus DosFinishReplace(const Text255& /*to*/) { return kStatusOk; }

DosStatus DosRemoveLeftovers()
{
    if (IndexLoad() != kStatusOk)
        return kStatusOk;
    DosStatus crossed = kStatusOk;
    for (const std::string& name : IndexPassingNames()) {
        if (DosDelete(TextOf(name.c_str())) == kStatusCrossedData)
            crossed = kStatusCrossedData;
    }
    return crossed;
}
