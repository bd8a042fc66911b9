// A share server of the test's own on this machine's loopback, which the
// test machines mount through their links: Samba's smbd (SMB 3.1.1, the
// kernel's cifs client in the machine) or nfs-ganesha with its VFS backend
// (NFSv4.2 only, no grace period), each with a configuration, a port and
// folders of its own, serving one folder of the test's as the share
// "coll". The system's own configuration and state are never read.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "machine.h"

enum class Share { Smb, Nfs };

const char* ShareName(Share share);
void PrintTo(Share share, std::ostream* out);

// Why the share's server cannot run here, in the words of a skip; empty
// when it can.
std::string MissingForShare(Share share);

class ShareServer {
public:
    // The server's state goes into the folder; it serves folder/export.
    ShareServer(Share share, std::filesystem::path folder);
    ~ShareServer();
    ShareServer(const ShareServer&) = delete;
    ShareServer& operator=(const ShareServer&) = delete;

    // Starts it and waits until it takes connections; gives what went
    // wrong, or "".
    std::string Start();
    const std::filesystem::path& Export() const { return export_; }
    // What a machine's boot needs to mount the share.
    ShareLink Link() const;
    // The server's log, for a message.
    std::string LogTail() const;

private:
    Share share_;
    std::filesystem::path folder_;
    std::filesystem::path export_;
    std::string password_;
    int port_ = 0;
    pid_t server_ = -1;
};
