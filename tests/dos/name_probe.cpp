// PROBE.EXE, a test tool: gives each name in NAMES.TXT (one a line, CR LF,
// in the current directory) to every file call of the DOS backend that
// takes a name, and writes one line to PROBE.TXT for each: the statuses of
// lookup, open, check-replace, search, delete, rename from it, rename to
// it, create-new, replace with it as target and finish-replace, in that
// order. The renames and the replace start from names that do not exist
// (PROBE.SRC, PROBE.TMP), so a call that does reach DOS with a plain name
// changes nothing; a file that create-new makes is deleted again.
#include <stdint.h>

#include "../../platform/dos.h"

namespace {

constexpr uint16_t kMostNames = 4096;
char gNames[kMostNames];
char gReport[kMostNames * 4];
uint16_t gReportLength = 0;

void Report(DosStatus status)
{
    Text255 number;
    TextClear(number);
    TextAppendNumber(number, status);
    TextAppend(number, " ");
    for (uint16_t i = 0; i < number.Length && gReportLength < sizeof gReport; ++i)
        gReport[gReportLength++] = number.Chars[i];
}

void Probe(const Text255& name)
{
    const Text255 missing = TextOf("PROBE.SRC");
    const Text255 missingTemporary = TextOf("PROBE.TMP");
    DosHandle handle = 0;
    DosSearch search;

    Report(DosLookUp(name));
    DosStatus status = DosOpenRead(name, handle);
    if (status == kStatusOk)
        DosClose(handle);
    Report(status);
    Report(DosCheckReplace(name));
    Report(DosFindFirst(name, kAttrAnyEntry, search));
    Report(DosDelete(name));
    Report(DosRename(name, missing));
    Report(DosRename(missing, name));
    status = DosCreateNew(name, handle);
    if (status == kStatusOk) {
        DosClose(handle);
        DosDelete(name);
    }
    Report(status);
    Report(DosReplace(missingTemporary, name));
    Report(DosFinishReplace(name));
    // The line ends without its last blank.
    gReport[gReportLength - 1] = '\r';
    gReport[gReportLength++] = '\n';
}

}  // namespace

int main()
{
    DosHandle handle = 0;
    uint16_t length = 0;
    if (DosOpenRead(TextOf("NAMES.TXT"), handle) != kStatusOk)
        DosExit(1);
    DosRead(handle, gNames, sizeof gNames, length);
    DosClose(handle);

    uint16_t start = 0;
    for (uint16_t at = 0; at + 1 < length; ++at) {
        if (gNames[at] != '\r' || gNames[at + 1] != '\n')
            continue;
        Text255 name;
        TextClear(name);
        TextAppendBytes(name, gNames + start, static_cast<uint16_t>(at - start));
        Probe(name);
        start = static_cast<uint16_t>(at + 2);
    }

    if (DosCreateNew(TextOf("PROBE.TXT"), handle) != kStatusOk)
        DosExit(1);
    DosWrite(handle, gReport, gReportLength);
    DosClose(handle);
    DosExit(0);
}
