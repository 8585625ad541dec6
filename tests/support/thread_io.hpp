#pragma once
// What the calling thread alone has read and written through the system (/proc/thread-self/io).

namespace orlix::test {

struct ThreadIo {
  long long read = 0, written = 0;
  // The bytes this look itself read (the file is read without a buffer): the next look counts them.
  long long cost = 0;
};
ThreadIo thread_io();

}  // namespace orlix::test
