// The port trace: one line per access (base/trace_line.h). It never holds up
// the port: the lines are gathered in memory and written in large pieces, on the real
// clock by a thread of their own, so neither a tick nor the main flow ever waits for the
// trace file. Into a regular file every line is kept; into a pipe or FIFO whose reader
// falls behind, whole lines are dropped and counted, and the end says how many.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace trace {

// Takes `fd` (opened for `path`). `threaded`: accesses come from more than one thread.
void Start(int fd, const std::string& path, bool threaded);
bool Active();
// The writer thread's id while it runs, else 0: where the engine pulses, it shares the
// tick thread's core with the main flow.
pid_t WriterTid();
// Called under the bus lock, so the lines keep the order the devices saw.
void Append(uint64_t ns, bool out, uint16_t port, uint8_t value);
// Single-threaded: writes what has gathered so far.
void Flush();
// Writes what is left, stops the writer, closes the file, and reports dropped lines or a
// write error in one line each.
void Finish();

}  // namespace trace
