#include "site.h"

#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "../manifest/chunks.h"
#include "../manifest/publish.h"
#include "../testsite/serve.h"
#include "support/fs.h"

namespace devserver {
namespace {

constexpr const char* kPrefix = "/downloads/client/";
constexpr size_t kChunk = 256 * 1024;

// Streams a file in pieces: client files can be far larger than memory
// wants to hold. The offset is honoured, so ranges come out right too.
void sendFile(httplib::Response& res, const std::string& path, uintmax_t size) {
  std::shared_ptr<FILE> file(std::fopen(path.c_str(), "rb"), [](FILE* f) {
    if (f) std::fclose(f);
  });
  if (!file) {
    res.status = 404;
    return;
  }
  res.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                           [file](size_t offset, size_t length, httplib::DataSink& sink) {
                             std::string buf(std::min(length, kChunk), '\0');
                             if (fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return false;
                             size_t got = std::fread(buf.data(), 1, buf.size(), file.get());
                             return got > 0 && sink.write(buf.data(), got);
                           });
}

// A folder's list and its signature; false for any other name.
bool sendListing(httplib::Response& res, const std::string& rel, const std::string& list, const std::string& sig) {
  if (rel == "manifest.txt") {
    res.set_content(list, "text/plain; charset=utf-8");
  } else if (rel == "manifest.txt.sig") {
    if (sig.empty()) {
      res.status = 404;
    } else {
      res.set_content(sig, "text/plain");
    }
  } else {
    return false;
  }
  return true;
}

// A folder's own "manifest.txt", with its "manifest.txt.sig" when there is
// one; false when the folder publishes no manifest of its own.
bool readOwnListing(const std::string& dir, std::string* list, std::string* sig) {
  std::string own = support::JoinPath(dir, "manifest.txt");
  if (support::ReadFile(own, list)) return false;
  if (support::ReadFile(own + ".sig", sig)) sig->clear();
  return true;
}

}  // namespace

bool StartSite(const std::string& dir, const std::string& host, const SiteTLS& tls, uint16_t* port,
               std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path root = fs::canonical(fs::u8path(dir), ec);
  if (ec || !fs::is_directory(root, ec)) {
    *error = "not a folder";
    return false;
  }
  // A folder that publishes its own manifest is served as it is; otherwise
  // the manifest is made once, now, from the files.
  // Its signature is served with it; a manifest made here has none.
  auto manifest = std::make_shared<std::string>();
  auto signature = std::make_shared<std::string>();
  // The chunk indexes of a manifest made here, by name, as vorn-manifest -o
  // would write them, so that the development loop runs chunked updates too.
  auto indexes = std::make_shared<std::map<std::string, std::string>>();
  if (!readOwnListing(dir, manifest.get(), signature.get())) {
    std::vector<update::ManifestEntry> entries;
    // The same notes as vorn-manifest's: a file left out is never a mystery.
    auto note = [](const std::string& text) { std::fprintf(stderr, "vorn-devserver: %s\n", text.c_str()); };
    if (!publish::BuildManifest(dir, &entries, error, note)) return false;
    *manifest = update::formatManifest(entries);
    std::fprintf(stderr, "vorn-devserver: update site manifest made from %s: %d file(s)\n", dir.c_str(),
                 static_cast<int>(entries.size()));
    auto keep = [&](const publish::ChunkIndexFiles& f) {
      (*indexes)[f.headName] = f.head;
      (*indexes)[f.tableName] = f.table;
      return true;
    };
    if (!publish::MakeChunkIndexes(dir, entries, keep, error, note)) return false;
    if (!indexes->empty()) {
      std::fprintf(stderr, "vorn-devserver: %d chunk index(es) made from %s\n", static_cast<int>(indexes->size() / 2),
                   dir.c_str());
    }
  }

  httplib::Server* svr;  // serves until the process ends
  if (!tls.certFile.empty()) {
    svr = new httplib::SSLServer(tls.certFile.c_str(), tls.keyFile.c_str());
    if (!svr->is_valid()) {
      delete svr;
      *error = "cannot use the certificate " + tls.certFile + " with the key " + tls.keyFile;
      return false;
    }
  } else {
    svr = new httplib::Server();
  }
  svr->new_task_queue = [] { return new httplib::ThreadPool(16); };
  svr->set_tcp_nodelay(true);
  svr->set_keep_alive_max_count(100000);
  svr->set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::fprintf(stderr, "vorn-devserver: http %s %s -> %d\n", req.method.c_str(), req.path.c_str(), res.status);
  });
  svr->Get(R"(/downloads/client/(.*))", [=](const httplib::Request& req, httplib::Response& res) {
    std::string rel = req.path.substr(std::string(kPrefix).size());
    if (sendListing(res, rel, *manifest, *signature)) return;
    // Only what the manifest could list is served: no path leaves the folder.
    std::string why;
    if (!publish::Publishable(rel, &why)) {
      res.status = 404;
      return;
    }
    std::error_code fec;
    fs::path target = fs::weakly_canonical(root / fs::u8path(rel), fec);
    auto [end, _] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    if (fec || end != root.end()) {
      res.status = 404;
      return;
    }
    uintmax_t size = fs::file_size(target, fec);  // fails for anything but a regular file
    if (fec) {
      res.status = 404;
      return;
    }
    std::u8string u = target.u8string();
    sendFile(res, std::string(u.begin(), u.end()), size);
  });

  // A launcher/ folder beside the client folder publishes launcher programs.
  fs::path launcherDir = root.parent_path() / "launcher";
  if (fs::is_directory(launcherDir, ec)) {
    std::u8string lu = launcherDir.u8string();
    std::string ldir(lu.begin(), lu.end());
    auto listing = std::make_shared<std::string>();
    auto listingSig = std::make_shared<std::string>();
    if (!readOwnListing(ldir, listing.get(), listingSig.get())) {
      std::vector<update::ManifestEntry> entries;
      if (!publish::BuildLauncherManifest(ldir, &entries, error)) return false;
      *listing = update::formatManifest(entries);
    }
    svr->Get(R"(/downloads/launcher/(.*))",
             [ldir, listing, listingSig](const httplib::Request& req, httplib::Response& res) {
               std::string rel = req.path.substr(std::string("/downloads/launcher/").size());
               if (sendListing(res, rel, *listing, *listingSig)) return;
               std::error_code fec;
               std::string path = support::JoinPath(ldir, rel);
               uintmax_t size = std::filesystem::file_size(std::filesystem::u8path(path), fec);
               if (!publish::IsLauncherProgram(rel) || fec) {
                 res.status = 404;
                 return;
               }
               sendFile(res, path, size);
             });
  }

  // The indexes made here come first; a chunks/ folder beside the client
  // folder publishes those vorn-manifest wrote there. Only names of the index
  // form are served.
  fs::path chunksDir = root.parent_path() / "chunks";
  std::string cdir;
  if (fs::is_directory(chunksDir, ec)) {
    std::u8string cu = chunksDir.u8string();
    cdir.assign(cu.begin(), cu.end());
  }
  if (!indexes->empty() || !cdir.empty()) {
    svr->Get(R"(/downloads/chunks/([0-9a-f]{64}\.(idx|chunks)))",
             [cdir, indexes](const httplib::Request& req, httplib::Response& res) {
               auto made = indexes->find(req.matches[1].str());
               if (made != indexes->end()) {
                 res.set_content(made->second, "application/octet-stream");
                 return;
               }
               std::string path = support::JoinPath(cdir, req.matches[1].str());
               std::error_code fec;
               uintmax_t size = std::filesystem::file_size(std::filesystem::u8path(path), fec);
               if (cdir.empty() || fec) {
                 res.status = 404;
                 return;
               }
               sendFile(res, path, size);
             });
  }

  return serve::InBackground(svr, host, port, error);
}

}  // namespace devserver
