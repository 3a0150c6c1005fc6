// Files lent to the web server ("x-sendfile" of /proc/PID/fd/N): each stays open until the web
// server has hung up the connection of the request that named it. The web server opens the path
// when it reads the answer's head, and hangs up only after that; were the descriptor closed with
// the answer, its number could name another of this process's files by then.
#ifndef CGIHOST_LENTFILES_H
#define CGIHOST_LENTFILES_H

#include <stddef.h>

#include <string>

namespace Container {
namespace LentFiles {

// The path by which the web server opens the file of this descriptor.
std::string pathOf(int fd);
// Whether the web server's configuration lets it open those paths (the host says so when it
// writes the configuration) for the request whose VORLA_LENT_FILES is `requestRoot`: lighttpd
// gives it to the requests it takes them for, and its conditions need not match every spelling
// of a URL that the container routes alike.
bool webServerTakesThem(const char* requestRoot);
// Takes the file and a descriptor of its request's connection: both are closed once the web
// server has hung that connection up (or it failed), by a thread of their own.
void hold(int file, int connection);
// How many files are held now.
size_t held();

}  // namespace LentFiles
}  // namespace Container

#endif
