// The update run's plan on Windows: the portable planner (wizard/plan/)
// over the updater's file functions (SystemFunctions), its archive look-up
// (archive/win32/entry_lookup.h) and the targets' hashes (archive/win32/target_hashes.h),
// for the entries read into UpdateEntries. Internal to wizard/.
#ifndef WIZARD_RUN_PLAN_H
#define WIZARD_RUN_PLAN_H

#include "wizard/plan/update_plan.h"

// The survey (SurveyUpdatePlan) of UpdateEntries over the installed game
// (InstallRecord) and DataFolder. Reads no file's contents: the wizard's
// thread calls it.
void SurveyRunPlan(UpdatePlan* plan, int overwriteOnly);

// The rest of the plan (SettleUpdatePlan, then CheckPlannedDeltas): hashes
// targets, so it runs on a worker thread (RunHandlingMessages) and shows
// nothing. 1, or 0 when the delta applier's buffers could not be had.
int SettleRunPlan(UpdatePlan* plan);

// The names of the archive's entries that the run may read (each entry's
// PlanEntriesRead), into names (room for PlanMostNames); their count.
enum { PlanMostNames = PlanMostEntries * (1 + DeltaMostVersions) };
int PlanEntryNames(const UpdatePlan* plan, const char** names);

// The bytes the plan hashes of targets (SettleRunPlan) and writes.
uint64_t PlannedHashBytes(const UpdatePlan* plan);
uint64_t PlannedContentBytes(const UpdatePlan* plan);

#endif
