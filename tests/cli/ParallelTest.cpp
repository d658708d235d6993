// The README's recipes for batches over several machines, run: GNU parallel
// spreads pxr over a second "machine", an sshd on 127.0.0.1 started here
// with keys made in the test's directory, and brings the results back; a
// cancelled run leaves no output on either side.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "ChildProcess.h"
#include "CliFixture.h"

namespace pxr::clitest {
namespace {

// A port nobody listens on now.
int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(s);
    return port;
}

// sshd in the foreground, logging to a pipe that a thread drains; ready
// once it says it listens, stopped and reaped on destruction.
class Sshd {
public:
    // Empty when it listens; else what it said on the way out.
    std::string Start(const std::vector<std::string>& argv) {
        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) return "no pipe";
        pid_ = fork();
        if (pid_ == 0) {
            dup2(pipeEnds[1], 2);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            std::vector<char*> raw;
            for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
            raw.push_back(nullptr);
            execvp(raw[0], raw.data());
            _exit(127);
        }
        close(pipeEnds[1]);
        log_ = pipeEnds[0];
        // Its first lines, up to the one that says it listens, or its end.
        std::string said;
        char c;
        while (read(log_, &c, 1) == 1) {
            said += c;
            if (said.find("Server listening on") != std::string::npos && c == '\n') break;
        }
        if (said.find("Server listening on") == std::string::npos) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return said.empty() ? std::string("sshd said nothing") : said;
        }
        drain_ = std::thread([this] {
            char buffer[4096];
            while (read(log_, buffer, sizeof buffer) > 0) {}
        });
        return {};
    }
    ~Sshd() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (drain_.joinable()) drain_.join();
        if (log_ >= 0) close(log_);
    }

private:
    pid_t pid_ = -1;
    int log_ = -1;
    std::thread drain_;
};

// The pxr processes at work in a directory (a remote job's working one).
std::vector<pid_t> PxrsIn(const fs::path& directory) {
    std::vector<pid_t> found;
    std::error_code error;
    const fs::path program = fs::canonical(PXR_CLI_PATH);
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ignored;
        if (fs::read_symlink(entry.path() / "exe", ignored) != program) continue;
        if (fs::read_symlink(entry.path() / "cwd", ignored) != directory) continue;
        found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// Until some (or no) pxr works in directory, for at most 30 seconds.
bool WaitForPxrs(const fs::path& directory, bool some) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (PxrsIn(directory).empty() != some) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// "local/p2.pxr": built up in place (GCC's -O3 takes "a" + std::to_string(n)
// for an overlapping copy).
std::string Numbered(std::string head, int n, const char* tail) {
    head += std::to_string(n);
    head += tail;
    return head;
}

void WriteText(const fs::path& path, const std::string& text) { WriteFile(path, Bytes(text.begin(), text.end())); }

class Parallel : public Cli {
protected:
    void SetUp() override {
        for (const char* key : {"host_key", "client_key"}) {
            const RunResult made = RunProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", P(key)});
            ASSERT_EQ(made.status, 0) << made.err;
        }
        fs::copy_file(P("client_key.pub"), P("authorized_keys"));
        // As the superuser sshd wants its privilege separation directory,
        // which only its system service makes: where it is missing, sshd
        // runs in a mount namespace of its own with a fresh /run.
        const bool needsRun = geteuid() == 0 && !fs::exists("/run/sshd");
        std::string why;
        for (int attempt = 0; attempt < 3; ++attempt) {
            port_ = FreePort();
            WriteText(P("sshd_config"), "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                                            P("host_key") + "\nPidFile " + P("sshd.pid") + "\nAuthorizedKeysFile " +
                                            P("authorized_keys") +
                                            "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                                            "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                                            "MaxStartups 100\nMaxSessions 100\n");
            const std::string sshd = "/usr/sbin/sshd -D -e -f " + P("sshd_config");
            sshd_ = std::make_unique<Sshd>();
            why = needsRun ? sshd_->Start({"unshare", "-m", "sh", "-c",
                                           "mount -t tmpfs none /run && mkdir /run/sshd && exec " + sshd})
                           : sshd_->Start({"/usr/sbin/sshd", "-D", "-e", "-f", P("sshd_config")});
            if (why.empty()) break;
            sshd_.reset();
            if (why.find("in use") == std::string::npos) break;  // only a port taken meanwhile is tried again
        }
        if (!why.empty()) GTEST_SKIP() << "sshd cannot start as this user: " << why;
        const char* user = getenv("USER");
        WriteText(P("ssh_config"), "Host node1\n  HostName 127.0.0.1\n  Port " + std::to_string(port_) +
                                       "\n  User " + std::string(user != nullptr && *user ? user : geteuid() == 0 ? "root" : "") +
                                       "\n  IdentityFile " + P("client_key") +
                                       "\n  IdentitiesOnly yes\n  UserKnownHostsFile " + P("known_hosts") +
                                       "\n  StrictHostKeyChecking accept-new\n  BatchMode yes\n  LogLevel ERROR\n");
        const RunResult hello = RunProgram({"ssh", "-F", P("ssh_config"), "node1", "echo", "hello"});
        ASSERT_EQ(hello.status, 0) << hello.err;
        ASSERT_EQ(hello.out, "hello\n");
        // parallel keeps its state here, not in the user's home.
        env_ = {{"PARALLEL_HOME", P("parallel-home")}};
        fs::create_directory(P("local"));
        fs::create_directory(P("remote"));
    }

    // The recipe's parallel, logging in to node1 through our ssh settings.
    std::string ParallelCommand(const std::string& arguments) const {
        return "parallel --ssh 'ssh -F " + P("ssh_config") + "' " + arguments;
    }

    int port_ = 0;
    std::unique_ptr<Sshd> sshd_;
    std::vector<std::pair<std::string, std::string>> env_;
};

// Without a shared file system: each file is sent, converted there, its PNG
// brought back, and the copies there removed; a damaged file is one failed
// job, said in pxr's words.
TEST_F(Parallel, FilesAreSentConvertedThereAndBroughtBack) {
    std::vector<Pixels> pictures;
    for (int i = 0; i < 3; ++i) {
        const tk::Picture picture = tk::MakeTestPicture(30 + i, 20, 3, i == 1, static_cast<uint32_t>(i));
        WritePixar(Numbered("local/p", i, ".pxr"), picture);
        pictures.push_back(FromReference(picture));
    }
    const tk::Bytes whole = tk::EncodePicture(tk::MakeTestPicture(40, 30, 3, false, 2)).bytes;
    WriteFile(P("local/cut.pxr"), tk::Bytes(whole.begin(), whole.begin() + 1500));
    RunOptions options;
    options.env = env_;
    options.workingDirectory = P("local");
    const RunResult r = RunProgram(
        {"/bin/sh", "-c",
         "find . -name '*.pxr' -print0 | " +
             ParallelCommand("-0 -N 1 -j 1 --sshlogin node1 --workdir " + P("remote") +
                      " --transferfile {} --return '{.}.png' --cleanup --halt never " PXR_CLI_PATH
                      " convert -q --depth 8 --to png {}")},
        options);
    EXPECT_EQ(r.status, 1) << "parallel counts the failed jobs\n" << r.err;
    EXPECT_NE(r.err.find("pxr: ./cut.pxr: the file ends early"), std::string::npos) << r.err;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ReadPngFile(P(Numbered("local/p", i, ".png"))).pixels, pictures[static_cast<size_t>(i)]);
    }
    EXPECT_FALSE(fs::exists(P("local/cut.png")));
    EXPECT_FALSE(fs::exists(P("remote"))) << "--cleanup removes what was sent and made there";
}

// With a shared file system (here the machines share this one): groups of
// files, each group one pxr on a machine, this one (":") and node1.
TEST_F(Parallel, GroupsGoToEachMachineOnASharedFileSystem) {
    std::set<std::string> expected;
    for (int i = 0; i < 6; ++i) {
        WritePixar(Numbered("local/s", i, ".pxr"), tk::MakeTestPicture(9, 7, 1 + i % 4, false, 1));
        expected.insert(Numbered("s", i, ".png"));
    }
    RunOptions options;
    options.env = env_;
    const RunResult r = RunProgram(
        {"/bin/sh", "-c",
         "find " + P("local") + " -name '*.pxr' -print0 | " +
             ParallelCommand("-0 -X -n 2 -j 1 --sshlogin :,node1 --joblog " + P("joblog") + " --halt never " PXR_CLI_PATH
                             " convert -q --to png -o " + P("pngs") + " {}")},
        options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Listing(P("pngs")), expected);
    // Three groups on two machines at once: both had one.
    const Bytes log = ReadFile(P("joblog"));
    std::set<std::string> hosts;
    for (const std::string& line : Lines(std::string(log.begin(), log.end()))) {
        if (line.rfind("Seq", 0) == 0) continue;  // the heading
        const size_t from = line.find('\t') + 1;
        hosts.insert(line.substr(from, line.find('\t', from) - from));
    }
    EXPECT_EQ(hosts, (std::set<std::string>{":", "node1"}));
}

// Ctrl-C reaches the pxr working on node1, which leaves nothing behind:
// no PNG here or there, no temporary file; what parallel sent stays there.
// The first job's target there is a FIFO that nobody reads, so that its
// pxr is still at work, waiting for a reader, when the signal comes.
TEST_F(Parallel, ACancelledRunLeavesNoOutputOnEitherSide) {
    for (int i = 0; i < 3; ++i) WritePixar(Numbered("local/c", i, ".pxr"), tk::MakeTestPicture(60, 40, 3, false, 1));
    ASSERT_EQ(mkfifo(P("remote/c0.png").c_str(), 0600), 0);
    ChildOptions options;
    options.env = env_;
    options.workingDirectory = P("local");
    Child parallel({"/bin/sh", "-c",
                    "exec " + ParallelCommand("-N 1 -j 1 --sshlogin node1 --workdir " + P("remote") +
                                       " --transferfile {} --return '{.}.png' --cleanup --halt never " PXR_CLI_PATH
                                       " convert -q --to png {} ::: c0.pxr c1.pxr c2.pxr")},
                   options);
    const fs::path remote = fs::canonical(P("remote"));
    ASSERT_TRUE(WaitForPxrs(remote, true)) << "no pxr began on node1";
    const std::vector<pid_t> pxrs = PxrsIn(remote);
    ASSERT_EQ(pxrs.size(), 1u);
    ASSERT_TRUE(WaitInKernel(pxrs[0], "wait_for_partner")) << "pxr on node1 never waited at the FIFO";
    parallel.Signal(SIGINT);
    const RunResult r = parallel.Wait();
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_TRUE(WaitForPxrs(remote, false)) << "a pxr goes on working on node1";
    for (const char* side : {"local", "remote"}) {
        SCOPED_TRACE(side);
        if (!fs::exists(P(side))) continue;
        for (const auto& entry : fs::directory_iterator(P(side))) {
            const std::string name = entry.path().filename().string();
            if (std::string(side) == "remote" && name == "c0.png") {
                EXPECT_TRUE(entry.is_fifo()) << "the FIFO was replaced";
                continue;
            }
            EXPECT_EQ(name.substr(name.size() - 4), ".pxr") << name;
            EXPECT_EQ(name.find(".pxr-tmp-"), std::string::npos) << name;
        }
    }
}

}  // namespace
}  // namespace pxr::clitest
