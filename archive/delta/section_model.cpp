/*
 * Forgets all counters, weights and history, so coding restarts at even odds.
 */
#include "archive/delta/section_model.h"

#include <string.h>

void ResetSectionModel(SectionModel* m)
{
    memset(m, 0, sizeof *m);
}
