// vorn-winhttp-ref: the plainest way to fetch many files with WinHTTP, the
// yardstick bench/run.sh --wine holds the launcher's .exe against. One
// synchronous session, one connection handle per thread, 8 threads, 64 KiB
// reads; each file written with WriteFile to "<file>.part", hashed with CNG's
// SHA-256, compared with the manifest and renamed into place.
//   vorn-winhttp-ref PORT URLPATH MANIFEST TARGET
// fetches every file MANIFEST lists from http://127.0.0.1:PORT/URLPATH/<path>
// into the folder TARGET. Exit code 0 when every file arrived with its
// listed SHA-256, 1 otherwise.
#include "support/win32.h"

#include <bcrypt.h>
#include <winhttp.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Capacity of the buffer each worker allocates in main and the limit fetch gives every read. Both
// must use this constant, or a read could run past the end of the vector.
constexpr DWORD kRead = 64 * 1024;
constexpr int kThreads = 8;

struct entry {
  std::string path;
  // Empty when the manifest line has no "sha256:" field; fetch then skips the comparison and takes
  // whatever bytes arrived.
  std::string sha256;  // lower-case hex
};

// Entry points looked up at run time. decltype only borrows each signature from the headers and
// does not call or link the function. Filled once by load, then read by all the threads.
struct apis {
  decltype(&WinHttpOpen) open;
  decltype(&WinHttpConnect) connect;
  decltype(&WinHttpOpenRequest) openRequest;
  decltype(&WinHttpSendRequest) send;
  decltype(&WinHttpReceiveResponse) receive;
  decltype(&WinHttpQueryHeaders) query;
  decltype(&WinHttpReadData) read;
  decltype(&WinHttpCloseHandle) close;
  decltype(&BCryptOpenAlgorithmProvider) openAlg;
  decltype(&BCryptCreateHash) createHash;
  decltype(&BCryptHashData) hashData;
  decltype(&BCryptFinishHash) finishHash;
  decltype(&BCryptDestroyHash) destroyHash;
};

apis load() {
  using support::SystemProc;
  support::PreloadWinHttpDependencies();
  HMODULE w = support::LoadSystemLibrary(L"winhttp.dll");
  HMODULE b = support::LoadSystemLibrary(L"bcrypt.dll");
  // The list is positional and must follow the field order of apis. hashData and finishHash share
  // one signature, so the compiler would not notice those two swapped.
  return apis{SystemProc<decltype(&WinHttpOpen)>(w, "WinHttpOpen"),
              SystemProc<decltype(&WinHttpConnect)>(w, "WinHttpConnect"),
              SystemProc<decltype(&WinHttpOpenRequest)>(w, "WinHttpOpenRequest"),
              SystemProc<decltype(&WinHttpSendRequest)>(w, "WinHttpSendRequest"),
              SystemProc<decltype(&WinHttpReceiveResponse)>(w, "WinHttpReceiveResponse"),
              SystemProc<decltype(&WinHttpQueryHeaders)>(w, "WinHttpQueryHeaders"),
              SystemProc<decltype(&WinHttpReadData)>(w, "WinHttpReadData"),
              SystemProc<decltype(&WinHttpCloseHandle)>(w, "WinHttpCloseHandle"),
              SystemProc<decltype(&BCryptOpenAlgorithmProvider)>(b, "BCryptOpenAlgorithmProvider"),
              SystemProc<decltype(&BCryptCreateHash)>(b, "BCryptCreateHash"),
              SystemProc<decltype(&BCryptHashData)>(b, "BCryptHashData"),
              SystemProc<decltype(&BCryptFinishHash)>(b, "BCryptFinishHash"),
              SystemProc<decltype(&BCryptDestroyHash)>(b, "BCryptDestroyHash")};
}

// Splits each line at tabs into hash, path, size and strong digest. A line needs a readable third
// field: "a\tb" is skipped, while a missing fourth field is accepted. A file that cannot be opened
// gives an empty list.
std::vector<entry> readManifest(const char* file) {
  std::vector<entry> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string hash, path, size, strong;
    if (!std::getline(fields, hash, '\t') || !std::getline(fields, path, '\t') || !std::getline(fields, size, '\t'))
      continue;
    std::getline(fields, strong, '\t');
    // rfind with position 0 is a prefix test, and 7 is the length of "sha256:".
    out.push_back(entry{path, strong.rfind("sha256:", 0) == 0 ? strong.substr(7) : ""});
  }
  return out;
}

// Creates the folders from the top down, without the last component. The search starts at index 3
// to step over a drive root: "C:\a\b\f" makes "C:\a", then "C:\a\b". Results are ignored because a
// folder may exist already or be made by another thread at the same moment.
void makeParents(const std::wstring& path) {
  for (size_t i = path.find(L'\\', 3); i != std::wstring::npos; i = path.find(L'\\', i + 1)) {
    CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
  }
}

// One file; false with a line on standard error when it failed.
bool fetch(const apis& a, HINTERNET connect, BCRYPT_ALG_HANDLE sha, const std::string& urlPath, const entry& e,
           const std::wstring& target, char* buf) {
  std::wstring local = target + L"\\" + support::Widen(e.path);
  // makeParents splits at backslashes only, so the manifest's forward slashes are turned here; the
  // URL below keeps them.
  for (wchar_t& c : local) {
    if (c == L'/') c = L'\\';
  }
  std::wstring part = local + L".part";
  std::wstring url = support::Widen(urlPath + "/" + e.path);
  HINTERNET req =
      a.openRequest(connect, L"GET", url.c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
  DWORD status = 0, size = sizeof status;
  // Each call needs the one before it to have succeeded, and the && chain stops at the first
  // failure. FLAG_NUMBER makes the query store a DWORD instead of text. Requiring 200 keeps an
  // error page from being saved as the file.
  bool ok = req && a.send(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
            a.receive(req, nullptr) &&
            a.query(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &status,
                    &size, WINHTTP_NO_HEADER_INDEX) &&
            status == 200;
  auto create = [&] {
    return CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE f = ok ? create() : INVALID_HANDLE_VALUE;
  // Folders are made only when the file cannot be: most of them exist by then.
  if (ok && f == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
    makeParents(local);
    f = create();
  }
  BCRYPT_HASH_HANDLE h = nullptr;
  // A valid file handle implies that the request succeeded too, since create runs only then, so
  // overwriting ok loses no earlier failure.
  ok = f != INVALID_HANDLE_VALUE && a.createHash(sha, &h, nullptr, 0, nullptr, 0, 0) == 0;
  while (ok) {
    DWORD got = 0, wrote = 0;
    if (!a.read(req, buf, kRead, &got)) ok = false;
    // A successful read of 0 bytes marks the end of the body and leaves ok true; a failed read
    // leaves with ok false.
    if (!ok || got == 0) break;
    ok = WriteFile(f, buf, got, &wrote, nullptr) && wrote == got &&
         a.hashData(h, reinterpret_cast<PUCHAR>(buf), got, 0) == 0;
  }
  unsigned char digest[32];
  if (ok) ok = a.finishHash(h, digest, sizeof digest, 0) == 0;
  if (h) a.destroyHash(h);
  // Must come before the move: the file was opened with share mode 0, and renaming it while the
  // handle is open would fail.
  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  if (req) a.close(req);
  std::string hex;
  for (unsigned char c : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  if (ok && !e.sha256.empty() && hex != e.sha256) ok = false;
  // Only a complete, checked file reaches the final name, so a failed download leaves an earlier
  // copy as it was.
  if (ok) ok = MoveFileExW(part.c_str(), local.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (!ok) std::fprintf(stderr, "vorn-winhttp-ref: %s failed (error %lu)\n", e.path.c_str(), GetLastError());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: vorn-winhttp-ref PORT URLPATH MANIFEST TARGET\n");
    return 2;
  }
  apis a = load();
  if (!a.open || !a.read || !a.openAlg || !a.hashData) {
    std::fprintf(stderr, "vorn-winhttp-ref: WinHTTP or CNG is missing\n");
    return 1;
  }
  auto port = static_cast<INTERNET_PORT>(std::atoi(argv[1]));
  std::string urlPath = argv[2];
  std::vector<entry> files = readManifest(argv[3]);
  std::wstring target = support::Widen(argv[4]);
  // Flags of 0 make the session synchronous, which the call-after-call sequence in fetch relies
  // on.
  HINTERNET session = a.open(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  BCRYPT_ALG_HANDLE sha = nullptr;
  if (!session || a.openAlg(&sha, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return 1;

  // Shared cursor into files: next++ is atomic, so no two threads get the same index.
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      HINTERNET connect = a.connect(session, L"127.0.0.1", port, 0);
      std::vector<char> buf(kRead);
      // The failure flag is tested before an index is claimed. With 3 files and no failure,
      // indexes 0 to 2 are fetched and every thread stops on its first index of 3 or more. After a
      // failure no new file is started, but transfers under way run to their end.
      for (size_t n; connect && !failed && (n = next++) < files.size();) {
        if (!fetch(a, connect, sha, urlPath, files[n], target, buf.data())) failed = true;
      }
      if (!connect) failed = true;
      if (connect) a.close(connect);
    });
  }
  // The workers hold references to this frame's locals and use the session, so all must finish
  // before it is closed.
  for (std::thread& t : threads) t.join();
  a.close(session);
  // Counts the entries listed, also when some of them failed.
  std::printf("%zu files\n", files.size());
  return failed ? 1 : 0;
}
