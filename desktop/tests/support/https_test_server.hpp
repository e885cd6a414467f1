// Test-time tools for the updater tests: throwaway folders, running command-line tools, a test
// CA with a server certificate for 127.0.0.1 and a loopback HTTPS server, and minisign key pairs
// and signatures. Everything is made at test time with the `openssl` and `minisign` commands;
// the CA is only ever handed to the code under test as its own trust file.
//
// The server is `openssl s_server -HTTP`: each file under its folder holds a complete HTTP
// response (status line, headers with CRLF, body), sent as is for GET /<path>. One connection at
// a time, which is all the updater needs.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, std::string_view data) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "veltora-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // Folders a test made read-only must become writable again to be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Starts `argv` in `cwd` with standard input from `stdin_fd` (-1: /dev/null) and both outputs
// into `log`.
inline pid_t spawn_tool(const std::vector<std::string>& argv, const fs::path& cwd,
                        const fs::path& log, int stdin_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// Runs a tool to its end; a failure throws with the tool's output.
inline void run_tool(const std::vector<std::string>& argv, const fs::path& cwd) {
  const fs::path log = cwd / ".tool.log";
  fs::remove(log);
  pid_t pid = spawn_tool(argv, cwd, log);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string cmd;
    for (const auto& a : argv) cmd += a + " ";
    throw std::runtime_error(cmd + "failed:\n" + read_file(log));
  }
}

// ---- TLS -------------------------------------------------------------------------------------

struct TestCa {
  fs::path ca_cert;  // the trust file to hand to the code under test
  fs::path server_cert;
  fs::path server_key;
};

// A CA and a server certificate it signed, valid for 127.0.0.1 and localhost.
inline TestCa make_test_ca(const fs::path& dir) {
  fs::create_directories(dir);
  run_tool({"openssl",
            "req",
            "-x509",
            "-newkey",
            "ec",
            "-pkeyopt",
            "ec_paramgen_curve:prime256v1",
            "-nodes",
            "-keyout",
            "ca.key",
            "-out",
            "ca.pem",
            "-days",
            "2",
            "-subj",
            "/CN=Veltora Test CA",
            "-addext",
            "basicConstraints=critical,CA:TRUE",
            "-addext",
            "keyUsage=critical,keyCertSign"},
           dir);
  run_tool({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"},
           dir);
  write_file(dir / "server.ext",
             "basicConstraints=CA:FALSE\n"
             "extendedKeyUsage=serverAuth\n"
             "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  run_tool({"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
           dir);
  return TestCa{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
}

class HttpsTestServer {
 public:
  // Serves the files under `root` (created if needed) on 127.0.0.1 at a port the system picks.
  HttpsTestServer(const TestCa& ca, fs::path root) : root_(std::move(root)) {
    fs::create_directories(root_);
    log_ = root_.parent_path() / ("s_server-" + root_.filename().string() + ".log");
    pid_ = spawn_tool({"openssl", "s_server", "-HTTP", "-accept", "127.0.0.1:0", "-cert",
                       ca.server_cert.string(), "-key", ca.server_key.string()},
                      root_, log_);
    // Readiness, not speed: the server prints its address once it listens.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    constexpr std::string_view kAccept = "ACCEPT 127.0.0.1:";
    while (port_ == 0) {
      std::string out = read_file(log_);
      if (auto at = out.find(kAccept); at != std::string::npos) {
        auto end = out.find_first_not_of("0123456789", at + kAccept.size());
        if (end != std::string::npos) port_ = std::stoi(out.substr(at + kAccept.size()));
      }
      if (port_ != 0) break;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("openssl s_server ended:\n" + out);
      }
      if (std::chrono::steady_clock::now() > give_up) {
        stop();
        throw std::runtime_error("openssl s_server did not start:\n" + out);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~HttpsTestServer() { stop(); }
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
  }

  // The raw response for GET /<path>.
  void put_raw(std::string_view path, std::string_view response) const {
    write_file(root_ / path, response);
  }
  // 200 with the body; without `with_length` the body ends when the connection closes.
  void put(std::string_view path, std::string_view body, bool with_length = true,
           std::string_view content_type = "application/octet-stream") const {
    std::string head = with_length ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.0 200 OK\r\n";
    head += "Content-Type: " + std::string(content_type) + "\r\n";
    if (with_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    put_raw(path, head + std::string(body));
  }
  void put_status(std::string_view path, int status, std::string_view extra_headers = "") const {
    put_raw(path, "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: 0\r\n" +
                      std::string(extra_headers) + "Connection: close\r\n\r\n");
  }

 private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  fs::path root_;
  fs::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Waits for `openssl s_server` to print the port it listens on; 0 when it ended or never did.
inline int wait_for_accept(pid_t& pid, const fs::path& log) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  constexpr std::string_view kAccept = "ACCEPT 127.0.0.1:";
  for (;;) {
    std::string out = read_file(log);
    if (auto at = out.find(kAccept); at != std::string::npos) {
      auto end = out.find_first_not_of("0123456789", at + kAccept.size());
      if (end != std::string::npos) return std::stoi(out.substr(at + kAccept.size()));
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return 0;
    }
    if (std::chrono::steady_clock::now() > give_up) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// One HTTPS response that never finishes: `head`, then two bytes every half second for as long
// as the client stays. Serves a single connection (`openssl s_server` fed through a pipe) and
// ends once the client goes away, which `client_left` reports.
class TrickleServer {
 public:
  TrickleServer(const TestCa& ca, const fs::path& dir, std::string head) {
    fs::create_directories(dir);
    log_ = dir / "s_server-trickle.log";
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Without -quiet the server prints its port; it then reads lines starting with some letters
    // as commands, which neither the head ("HTTP/") nor the trickle ("xx") does.
    pid_ = spawn_tool({"openssl", "s_server", "-naccept", "1", "-accept", "127.0.0.1:0", "-cert",
                       ca.server_cert.string(), "-key", ca.server_key.string()},
                      dir, log_, fds[0]);
    ::close(fds[0]);
    feed_ = fds[1];
    port_ = wait_for_accept(pid_, log_);
    if (port_ == 0) {
      stop();
      throw std::runtime_error("openssl s_server did not start:\n" + read_file(log_));
    }
    writer_ = std::thread([this, head = std::move(head)] {
      // A write after the server ended fails with EPIPE instead of killing the test.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      if (::write(feed_, head.data(), head.size()) < 0) return;
      while (!stopping_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (::write(feed_, "xx", 2) < 0) return;
      }
    });
  }
  ~TrickleServer() { stop(); }
  TrickleServer(const TrickleServer&) = delete;
  TrickleServer& operator=(const TrickleServer&) = delete;

  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
  }

  // True once the client closed the connection (the server then ends); false if it is still
  // served after `limit`, which only guards against a hung test.
  bool client_left(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

 private:
  void stop() {
    stopping_ = true;
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (writer_.joinable()) writer_.join();
    if (feed_ >= 0) ::close(feed_);
    feed_ = -1;
  }

  fs::path log_;
  pid_t pid_ = -1;
  int feed_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread writer_;
};

// ---- minisign --------------------------------------------------------------------------------

inline std::string base64(std::string_view data) {
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()),
                    data.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

struct MinisignKey {
  fs::path public_file;
  fs::path secret_file;
  std::string key_line;  // the base64 line of the public-key file
  std::string key_id;    // 16 hex digits, zero-padded

  // The updater settings' form: base64 of the 114-byte public-key file whose comment names the
  // key id ("minisign public key: <id>").
  std::string settings_value() const {
    return base64("untrusted comment: minisign public key: " + key_id + "\n" + key_line + "\n");
  }
};

// A key pair without a password, made by `minisign -G -W` in `dir`.
inline MinisignKey make_minisign_key(const fs::path& dir, std::string_view name) {
  fs::create_directories(dir);
  MinisignKey key{dir / (std::string(name) + ".pub"), dir / (std::string(name) + ".key"), {}, {}};
  run_tool({"minisign", "-G", "-W", "-f", "-p", key.public_file.string(), "-s",
            key.secret_file.string()},
           dir);
  std::istringstream lines(read_file(key.public_file));
  std::string comment;
  std::getline(lines, comment);
  std::getline(lines, key.key_line);
  // minisign prints the id without leading zeros (padded with spaces, or not at all): take the
  // last word of the comment line and zero-pad it to 16 digits.
  std::string id = comment.substr(comment.find_last_of(" :") + 1);
  key.key_id = std::string(16 - std::min<std::size_t>(16, id.size()), '0') + id;
  return key;
}

// Signs `file` with `minisign -S` ("ED", prehashed; "Ed" with `legacy`) and returns the
// signature file's text.
inline std::string minisign_sign(const MinisignKey& key, const fs::path& file, bool legacy = false,
                                 std::string trusted_comment = "") {
  const fs::path sig = file.string() + ".minisig";
  std::vector<std::string> argv = {"minisign", "-S",          "-s", key.secret_file.string(),
                                   "-m",       file.string(), "-x", sig.string()};
  if (legacy) argv.push_back("-l");
  if (!trusted_comment.empty()) {
    argv.push_back("-t");
    argv.push_back(std::move(trusted_comment));
  }
  run_tool(argv, file.parent_path());
  return read_file(sig);
}

}  // namespace testsupport
