// Reads a named pipe while a command writes into it on a thread of its own:
// for the tests of outputs that are written through a pipe.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Makes the named pipe fifo, runs write (which opens it by its name) and
// returns every byte that came through until write was done; none when the
// pipe cannot be made.
inline std::vector<unsigned char> ReadFifoWhile(const std::string& fifo, const std::function<void()>& write) {
  std::vector<unsigned char> got;
  if (mkfifo(fifo.c_str(), 0666) != 0) return got;
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (reader < 0) return got;
  fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
  std::atomic<bool> done{false};
  std::thread writer([&]() {
    write();
    done = true;
  });
  // A pipe that no program writes reads as ended: read on until the writer is done.
  unsigned char buffer[4096];
  for (;;) {
    bool over = done;
    ssize_t n = read(reader, buffer, sizeof buffer);
    if (n > 0) {
      got.insert(got.end(), buffer, buffer + n);
    } else if (over) {
      break;
    } else {
      usleep(1000);
    }
  }
  writer.join();
  close(reader);
  return got;
}
