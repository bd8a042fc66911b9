// The test machine's network link to a share server on this machine's
// loopback. qemu's guestfwd starts it for each connection the machine makes,
// with that connection as its standard input and output (and error: nothing
// may be written there), and it passes the bytes both ways.
//
// When the machine's power is cut, qemu ends and standard input closes. A
// real machine whose power went says nothing more, and its server keeps its
// session and open files until it gives up on the connection, hours later:
// so does the relay fall silent, the server's connection held open and
// nothing passed, until the test lets the server notice (SIGTERM closes the
// connection) or the limit passes.
//
//   link_relay PORT FOLDER
//
// Each relay leaves an empty file relay-PID in FOLDER, by which the test
// finds the relays of a machine's boot.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

// A silent link that no test lets go ends by itself, so that no server
// connection outlives its test run for long.
constexpr int kSilentLimitSeconds = 30 * 60;

bool PassAll(int from, int to)
{
    char buffer[65536];
    ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (got <= 0)
        return false;
    for (ssize_t sent = 0; sent < got;) {
        ssize_t count = write(to, buffer + sent, static_cast<size_t>(got - sent));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        sent += count;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    signal(SIGPIPE, SIG_IGN);
    char mark[4096];
    snprintf(mark, sizeof mark, "%s/relay-%ld", argv[2], static_cast<long>(getpid()));
    int markFile = open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (markFile >= 0)
        close(markFile);

    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return 1;
    int on = 1;
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    pollfd ends[2] = {{STDIN_FILENO, POLLIN, 0}, {server, POLLIN, 0}};
    for (;;) {
        if (poll(ends, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (ends[0].revents != 0 && !PassAll(STDIN_FILENO, server))
            break;  // the machine is gone
        if (ends[1].revents != 0 && !PassAll(server, STDOUT_FILENO))
            return 0;  // the server ended the connection
    }

    // Silent: the connection stays as it is, nothing read or written.
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
    struct timespec limit = {kSilentLimitSeconds, 0};
    while (nanosleep(&limit, &limit) != 0 && errno == EINTR) {
    }
    return 0;
}
