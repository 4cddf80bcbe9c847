// The one place where the tests call the operating system directly: running a helper program,
// private temporary folders, and the faults that only the system can make real (a full disk,
// no free file descriptor, the kernel's arrival time of a datagram). C++ standard library only.
// Where a tool has no form on the platform, Ok() is false (or the result empty) and the test that
// needs it says so.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Whether a program is found on the PATH.
bool HaveProgram(const std::string& AName);

// Whether the tests run with the rights of the system's administrator (root), who may open files
// that others may not. False on Windows.
bool RunningAsRoot();

// Runs tshark with AArgs and returns what it wrote to its standard output (its errors are
// dropped); empty if it could not run.
std::string RunTshark(const std::vector<std::string>& AArgs);

// A new private folder under the temporary folder, removed with everything in it at the end of
// the scope.
class TTempFolder {
public:
    TTempFolder();
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    bool Ok() const { return !m_sPath.empty(); }
    std::string Path(const std::string& AName) const { return m_sPath + "/" + AName; }

private:
    std::string m_sPath;
};

// How the file-size limit's signal (SIGXFSZ) stands while a TFileSizeLimit lives.
enum class TFileSizeSignal {
    // Ignored, as the program's start-up leaves it: a write beyond the limit fails (EFBIG). For
    // tests of a layer on its own, without the program's start-up.
    Ignored,
    // As the process has it: the test shows what the program's own start-up made of it.
    AsSet,
};

// A full disk, made real with the file-size limit while it lives: writes beyond ABytes fail
// (EFBIG), as they would on a full file system, or end the process when the signal was left at
// its default.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(uint64_t ABytes, TFileSizeSignal ASignal = TFileSizeSignal::Ignored);
    ~TFileSizeLimit();
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;
    bool Ok() const { return m_bOk; }

private:
    struct TSaved;
    std::unique_ptr<TSaved> m_Saved;
    bool m_bOk = false;
};

// Puts the file-size limit's signal back to its default action, which ends the process, as a
// program is started by a shell that ignores no signal (a test runner may ignore it).
void DefaultFileSizeSignal();

// Special files that a save must never replace: a named pipe (FIFO), and a character device node
// standing for the system's null device, which only the administrator may make. False where they
// could not be made.
bool MakeFifo(const std::string& APath);
bool MakeNullDeviceNode(const std::string& APath);

// A folder in which no new file can be made while it lives, though the files already in it may
// still be written: its write permission is taken away, and an administrator (root), who would
// pass over that, gives up the right to do so on this thread for the while.
class TFolderTakingNoNewFile {
public:
    explicit TFolderTakingNoNewFile(const std::string& APath);
    ~TFolderTakingNoNewFile();
    TFolderTakingNoNewFile(const TFolderTakingNoNewFile&) = delete;
    TFolderTakingNoNewFile& operator=(const TFolderTakingNoNewFile&) = delete;
    bool Ok() const { return m_bOk; }

private:
    struct TSaved;
    std::unique_ptr<TSaved> m_Saved;
    bool m_bOk = false;
};

// No free file descriptor while it lives: every file the process tries to open fails.
class TNoFreeDescriptors {
public:
    TNoFreeDescriptors();
    ~TNoFreeDescriptors();
    TNoFreeDescriptors(const TNoFreeDescriptors&) = delete;
    TNoFreeDescriptors& operator=(const TNoFreeDescriptors&) = delete;
    bool Ok() const { return m_bOk; }

private:
    struct TSaved;
    std::unique_ptr<TSaved> m_Saved;
    bool m_bOk = false;
};

// A UDP receiver on 127.0.0.1 whose datagrams carry the kernel's time of arrival, so that the
// spacing it sees is the sender's, however busy the machine and the test's thread are.
class TStampedUdpReceiver {
public:
    TStampedUdpReceiver();
    ~TStampedUdpReceiver();
    TStampedUdpReceiver(const TStampedUdpReceiver&) = delete;
    TStampedUdpReceiver& operator=(const TStampedUdpReceiver&) = delete;
    // 0 when it could not be opened.
    uint16_t Port() const { return m_wPort; }

    // Takes every datagram waiting; returns all taken so far: arrival in ms (-1 when the kernel
    // gave no time), bytes.
    const std::vector<std::pair<double, std::string>>& Take();

private:
    int m_iFd = -1;
    uint16_t m_wPort = 0;
    std::vector<std::pair<double, std::string>> m_Got;
};

// A TCP listener on 127.0.0.1 whose accept queue is full and never served: the system drops
// every further SYN, so a connect to it neither succeeds nor fails until the client gives up.
class TUnansweredTcpHost {
public:
    TUnansweredTcpHost();
    ~TUnansweredTcpHost();
    TUnansweredTcpHost(const TUnansweredTcpHost&) = delete;
    TUnansweredTcpHost& operator=(const TUnansweredTcpHost&) = delete;
    // 0 when no connect could be made to go unanswered here.
    uint16_t Port() const { return m_wPort; }

private:
    int m_iListener = -1;
    uint16_t m_wPort = 0;
    std::vector<int> m_Fillers;
};

// A TCP server on 127.0.0.1 with a small receive buffer that accepts one client and never reads
// what it sends.
class TNonReadingTcpServer {
public:
    TNonReadingTcpServer();
    ~TNonReadingTcpServer();
    TNonReadingTcpServer(const TNonReadingTcpServer&) = delete;
    TNonReadingTcpServer& operator=(const TNonReadingTcpServer&) = delete;
    // 0 when it could not be opened.
    uint16_t Port() const { return m_wPort; }
    // Takes the client that has connected; false if there is none.
    bool Accept();
    // Reads, now, what is waiting; true once the connection has ended (closed or reset).
    bool Ended();

private:
    int m_iListener = -1;
    int m_iClient = -1;
    uint16_t m_wPort = 0;
};
