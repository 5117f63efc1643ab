// A data file (mode "d") that exists keeps its contents: the update run
// reads it and writes it back in place through a replacement
// (archive/win32/replacement.h), so that its time becomes the run's. Internal to
// wizard/.
#ifndef WIZARD_DATA_REWRITE_H
#define WIZARD_DATA_REWRITE_H

enum DataRewriteResult {
    DataRewritten,    // written back
    DataNotRead,      // the file could not be opened or read whole: it is as it was
    DataNotWritten    // read, but the new copy could not be written or placed: it is as it was
};

// Streams target in pieces of a megabyte into a new file beside it, which
// takes its place once every byte was read and written. Any size (64-bit).
// The bytes count as content bytes as they are written. Runs on a worker
// thread (RunHandlingMessages) and shows nothing.
int RewriteDataFile(const char* target);

#endif
