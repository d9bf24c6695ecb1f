// Opening a FIFO without waiting forever for its other end.
#pragma once

#include "host/file_system.h"

namespace tagspin::host {

// Whether anyone writes into the FIFO (or pipe) open for reading without waiting: bytes
// waiting in it, a writer there, or one coming within the wait. ENXIO when nobody does. Reads
// nothing away.
Errno awaitWriter(int fd);

// Opens name in directory for writing (flags added to O_WRONLY | O_NONBLOCK | O_CLOEXEC)
// without waiting for a FIFO's reader forever: when fifo, one that is not there yet gets the
// wait to come. -1 with errno ENXIO when no reader comes.
int openForWriting(int directory, const char* name, int flags, bool fifo);

// Makes reading and writing on a FIFO or device wait as usual once it is open.
void waitWhenTransferring(int fd);

}  // namespace tagspin::host
