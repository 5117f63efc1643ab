// The update run's plan: for each entry of [UPDATE] that the install mode
// keeps, its target and what the run does to it, decided before anything is
// written. Portable (no Win32): the updater's run (wizard/run_update.cpp)
// and qz2 apply (tool/apply_command.cpp) plan alike, each through a small
// table of what the planner asks of the file system and of the archive.
//
// Planning comes in two steps. SurveyUpdatePlan looks at every target
// (attributes, size, last-write time) and finds each entry's whole entry and
// deltas; it decides every entry whose action does not turn on the target's
// contents. SettleUpdatePlan then takes the SHA-256 of the targets whose
// version the deltas are to tell, and decides the rest. Between the two the
// caller may check the archive's digests and show progress.
//
// The entries are planned in order over the folder as the entries before
// them leave it: a target that an earlier entry writes is planned as that
// entry's new file (so "u" after a plain entry of the same file writes it
// again, as the run does one entry after the other).
#ifndef WIZARD_PLAN_UPDATE_PLAN_H
#define WIZARD_PLAN_UPDATE_PLAN_H

#include <stddef.h>
#include <stdint.h>

#include "archive/delta/delta_format.h"
#include "archive/format/format.h"
#include "config/values/script_values.h"

// One accepted UpdateFile entry of the script, as the run reads it.
struct UpdateEntry {
    int32_t Mode;          // UpdateMode
    char Path[260];        // relative to the base folder and DataFolder
    int32_t NameOffset;    // index in Path where the file name (the archive entry's name) begins
};

enum {
    PlanMostEntries = 16,  // UpdateFile00..15
    PlanPathSize = 1024    // a target: base folder, DataFolder and Path
};

// ---- What the planner asks of its caller ---------------------------------------

enum PlanFileKind { PlanNoFile = 0, PlanFile = 1, PlanFolder = 2 };

struct PlanFileState {
    int32_t Kind;          // PlanFileKind; PlanNoFile also when the attributes cannot be had
    int32_t ReadOnly;
    uint64_t Size;         // of a file
    uint64_t LastWrite;    // FILETIME count
};

struct PlanFileSystem {
    void* Context;
    // What is at path.
    void (*Look)(void* context, const char* path, PlanFileState* state);
    // The SHA-256 of the file at path, which Look found a file of size
    // bytes: 1, or 0 when it cannot be read whole or is no longer that size.
    int (*Digest)(void* context, const char* path, uint64_t size, unsigned char digest[DeltaDigestSize]);
    // 1 when two targets name the same file, as the platform compares names.
    int (*SameFile)(void* context, const char* a, const char* b);
};

// An entry of the archive: its record and where its stored bytes lie.
struct FoundEntry {
    const ArchiveEntry* Record;
    const unsigned char* Stored;
};

enum { PlanEntryFound = 1, PlanEntryMissing = 0, PlanEntryDamaged = -1 };

struct PlanArchive {
    void* Context;
    // The entry of that name as the updater's look-up finds it (the first
    // one without regard to case): PlanEntryFound and *found;
    // PlanEntryDamaged when its bytes do not lie within the archive or its
    // sizes cannot be right; PlanEntryMissing.
    int (*Find)(void* context, const char* name, FoundEntry* found);
};

// ---- The plan --------------------------------------------------------------------

enum PlanAction {
    PlanWrite,          // the whole entry is written over the target (or creates it)
    PlanPatch,          // the target, an old version, is patched by Deltas[Patch]
    PlanLeave,          // the target stays: already the new version, or later than the entry under "u"
    PlanSkip,           // no file there under overwrite-only or "o": nothing happens
    PlanRewriteData,    // the data file is read whole and written back in place
    PlanFail,           // the run fails at this entry, in its turn ("ファイルの書き込みに失敗しました")
    PlanStop,           // the run stops before it writes anything, with the message of Reason
    PlanPending         // after the survey: the target's SHA-256 decides
};

enum PlanReason {
    PlanByMode,             // Write: what the entry's mode asks (the file absent, or not later under "u")
    PlanNoVersionMatches,   // Write: none of the versions the deltas are for; the whole entry is there
    PlanOldVersion,         // Patch
    PlanAlreadyNew,         // Leave
    PlanLaterFile,          // Leave, under "u"
    PlanAbsent,             // Skip
    PlanDataKept,           // RewriteData
    PlanEntryNotThere,      // Fail: the archive has no entry of that name ("Can't Find File in Resource !!")
    PlanFolderInTheWay,     // Fail: a folder has the target's name
    PlanTargetTooLong,      // Fail: the target does not fit a path
    PlanEntryBroken,        // Stop: an entry's bytes lie outside the archive ("RESOURCE READ ERROR")
    PlanDeltaBroken,        // Stop: a delta stored compressed or scrambled, or not well formed ("RESOURCE READ ERROR")
    PlanUnmatched,          // Stop: none of the versions the deltas are for, and no whole entry
    PlanWaitsForDigest      // Pending
};

struct PlannedDelta {
    int32_t Version;       // N of "?N?name"
    FoundEntry Entry;
    DeltaHeader Header;
};

struct PlannedEntry {
    UpdateEntry Entry;
    char Target[PlanPathSize];
    int32_t FolderLength;  // Target's base folder and DataFolder (the folder the run creates), 0 when they do not fit
    int32_t Action;        // PlanAction
    int32_t Reason;        // PlanReason
    PlanFileState Found;   // the target before the run, or as an earlier entry leaves it
    int32_t WrittenBefore; // an earlier entry writes this target: Found is that entry's new file
    int32_t HasWhole;      // Whole is the entry of the file's name
    FoundEntry Whole;
    int32_t DeltaCount;
    PlannedDelta Deltas[DeltaMostVersions];
    int32_t Patch;         // for PlanPatch: the delta in Deltas
    uint64_t NewSize;      // the file as the entry makes it, when the archive tells (whole entry or deltas)
    uint64_t NewTime;      // its time: the entry's Timestamp
    int32_t Hashed;        // the target's SHA-256 was taken
};

struct UpdatePlanInput {
    const UpdateEntry* Entries;
    int32_t Count;             // at most PlanMostEntries
    const char* InstPath;
    const char* DataPath;
    const char* DataFolder;
    int32_t OverwriteOnly;
};

struct UpdatePlan {
    int32_t Count;
    PlannedEntry Entries[PlanMostEntries];
    int32_t OverwriteOnly;
};

// The first step (see above): every entry's target, what is there and what
// the archive holds of it. Reads no file's contents.
void SurveyUpdatePlan(const UpdatePlanInput* input, const PlanFileSystem* files, const PlanArchive* archive,
                      UpdatePlan* plan);

// The second step: the pending entries decided by their targets' SHA-256,
// each target hashed once (an entry planned over an earlier entry's new
// file needs none). No entry is PlanPending afterwards.
void SettleUpdatePlan(UpdatePlan* plan, const PlanFileSystem* files);

// Walks through every delta that the plan patches with (CheckDelta, with
// buffers): an entry whose delta is not well formed turns into PlanStop,
// PlanDeltaBroken. 1 when every one is sound.
int CheckPlannedDeltas(UpdatePlan* plan, struct DeltaBuffers* buffers);

// The first entry that stops the run (PlanStop), or -1.
int FirstPlanStop(const UpdatePlan* plan);

// 1 when the entry's target is hashed by SettleUpdatePlan: pending, its
// size one that a delta knows.
int PlanHashesTarget(const PlannedEntry* entry);

// The archive's entries that the run may read for the entry (its whole
// entry, and the deltas that its target's version may call for), into
// found (room for 1 + DeltaMostVersions); their count. The run checks
// their digests before it writes anything.
int PlanEntriesRead(const PlannedEntry* entry, FoundEntry* found);

// The bytes the run writes for the entry: a whole entry's expanded size or
// a patched file's new size (a pending entry's new size), a data file's
// size; 0 for an entry that writes nothing.
uint64_t PlannedWriteBytes(const PlannedEntry* entry);

// Short English words for an action and a reason, for qz2's report.
const char* PlanActionText(int action);
const char* PlanReasonText(int reason);

#endif
