/*
 * Offers a small HTTP POST over plain POSIX sockets and a spawned child process tied to an
 * object's lifetime. The reply is returned raw, status line and headers included, and comes back
 * empty if connecting or sending fails.
 */
#include "support/loopback.hpp"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

std::string post_loopback(std::uint16_t port, const std::string& target, const std::string& body,
                          std::chrono::milliseconds deadline)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return {};
    timeval tv{};
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500,000. The limit
    // applies to each blocking call, not to the exchange as a whole, and a zero deadline means no
    // limit.
    tv.tv_sec = static_cast<long>(deadline.count() / 1000);
    tv.tv_usec = static_cast<long>((deadline.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request = "POST " + target +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                    "Content-Type: text/plain\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test process. A short send skips reading, so the reply stays empty.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buf[4096];
            ssize_t n = 0;
            // Connection: close makes the server's close mark the end of the reply (0); a timeout
            // gives -1 and keeps what has arrived.
            while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
                reply.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return reply;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // Does not search PATH, so argv must start with a usable path. On failure pid_ stays -1 and
    // the destructor does nothing.
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0)
        pid_ = pid;
}

BackgroundProcess::~BackgroundProcess()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // This wait has no time limit, so the program must end on SIGTERM.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}
