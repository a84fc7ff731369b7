// The page server: the static page built into the binary and the JSON endpoints behind it.
#include <httplib.h>
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "tools/boardctl/flash_cli.h"
#include "tools/boardctl/format.h"
#include "tools/boardctl/names.h"
#include "tools/boardctl/serve.h"
#include "tools/boardctl/serve_adapter.h"
#include "tools/boardctl/serve_page.h"

namespace boardctl {

namespace {

using nlohmann::json;

constexpr const char *kTokenHeader = "X-Boardctl-Token";
constexpr size_t kMaxUpload = 64u << 20;  // a capsule is 24 MiB and a header
constexpr uint32_t kFlashSize = 24u << 20;

// 128 random bits as hex: the token every changing request must carry.
std::string NewToken() {
    std::random_device rd;
    std::string t;
    for (int i = 0; i < 4; ++i) t += fmt::format("{:08x}", rd());
    return t;
}

bool SameToken(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

void Reply(httplib::Response &res, int status, const json &body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void ReplyError(httplib::Response &res, int status, const std::string &message) {
    Reply(res, status, json{{"error", message}});
}

// A command line's answer as an HTTP answer: 200 done, 409 the board refused, 400 bad
// input (an unknown item, a value out of range), 403 a change the board's mode does not
// allow, 500 the state file or the run failed.
void ReplyAnswer(httplib::Response &res, const BoardAnswer &a, json extra = json::object()) {
    const int status = a.gated ? 403 : a.exit == 0 ? 200 : a.exit == 1 ? 409 : a.exit == 2 ? 400 : 500;
    json body{{"exit", a.exit}, {"answer", a.body}};
    if (a.exit != 0) body["error"] = a.Error();
    for (auto &[k, v] : extra.items()) body[k] = v;
    Reply(res, status, body);
}

// The body of a changing request: a JSON object, else the reason.
std::optional<json> ParseBody(const httplib::Request &req, httplib::Response &res) {
    json j = json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        ReplyError(res, 400, "the request body is not a JSON object");
        return std::nullopt;
    }
    return j;
}

// A text field of a request body; numbers are taken as their decimal text.
std::optional<std::string> TextField(const json &j, const char *key, bool required, httplib::Response &res) {
    if (!j.contains(key) || j[key].is_null()) {
        if (required) ReplyError(res, 400, fmt::format("the request names no \"{}\"", key));
        if (required) return std::nullopt;
        return std::string();
    }
    const json &v = j[key];
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return v.dump();
    ReplyError(res, 400, fmt::format("\"{}\" must be a text or a whole number", key));
    return std::nullopt;
}

std::optional<bool> FlagField(const json &j, const char *key, httplib::Response &res) {
    if (!j.contains(key)) return false;
    if (j[key].is_boolean()) return j[key].get<bool>();
    ReplyError(res, 400, fmt::format("\"{}\" must be true or false", key));
    return std::nullopt;
}

// The items of the catalogue by item group, each with what the page needs to edit it.
json GroupedItems(const json &items) {
    json groups = json::array();
    for (const json &i : items) {
        // The flags come by name (["locked", "monitor"]).
        const json flags = i.contains("flags") && i["flags"].is_array() ? i["flags"] : json::array();
        auto flagged = [&flags](const char *name) { return std::find(flags.begin(), flags.end(), name) != flags.end(); };
        json item = i;
        item["monitor"] = flagged("monitor");
        item["locked"] = flagged("locked");
        // The fan switches are set through the fan view ("see: boardctl fan").
        const std::string range = i.value("range", "");
        item["settable"] = !item["locked"].get<bool>() && !item["monitor"].get<bool>() && IsSuccess(i.value("code", 0)) &&
                           range.rfind("see:", 0) != 0;
        const std::string group = i.value("groupHeading", i.value("group", ""));
        if (groups.empty() || groups.back()["title"] != group) groups.push_back({{"title", group}, {"items", json::array()}});
        groups.back()["items"].push_back(item);
    }
    return groups;
}

// Sensors with an alarm where a reading lies outside its limits (the board's limits
// where it gives them, else the item's range).
json SensorsWithAlarm(json sensors) {
    for (json &s : sensors) {
        if (s.contains("alarm")) continue;
        const bool has = s.contains("value") && s["value"].is_number();
        const double v = has ? s["value"].get<double>() : 0;
        const json &limits = s.contains("limits") ? s["limits"] : s;
        bool alarm = false;
        if (has && limits.contains("min") && limits["min"].is_number()) alarm |= v < limits["min"].get<double>();
        if (has && limits.contains("max") && limits["max"].is_number()) alarm |= v > limits["max"].get<double>();
        s["alarm"] = alarm;
    }
    return sensors;
}

bool ReadBytes(const std::string &path, std::string &bytes) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

// The update pass's regions on the 24 MiB flash, as the update will treat them: a region
// whose compared bytes in the capsule differ from the flash (or that is always written) is
// to be written, the others skipped; what lies between them is preserved (the update
// never touches it).
json RegionPlan(const std::string &capsule, uint32_t imageOffset, const std::string &flash) {
    json regions = json::array();
    const bool comparable = flash.size() == kFlashSize && capsule.size() >= size_t(imageOffset) + kFlashSize;
    std::vector<std::pair<uint32_t, uint32_t>> covered;
    for (const RegionRow &r : Hooks().planRegions()) {
        std::string state = "write";
        if (comparable && r.compare != 0 && r.offset + r.compare <= kFlashSize &&
            capsule.compare(imageOffset + r.offset, r.compare, flash, r.offset, r.compare) == 0)
            state = "skip";
        regions.push_back({{"region", r.name}, {"offset", r.offset}, {"size", r.size}, {"state", state}});
        covered.emplace_back(r.offset, r.offset + r.size);
    }
    std::sort(covered.begin(), covered.end());
    auto preserve = [&regions](uint32_t from, uint32_t to) {
        regions.push_back({{"region", "preserved"}, {"offset", from}, {"size", to - from}, {"state", "preserved"}});
    };
    uint32_t at = 0;
    for (const auto &[from, to] : covered) {
        if (from > at) preserve(at, from);
        at = std::max(at, to);
    }
    if (at < kFlashSize) preserve(at, kFlashSize);
    return json{{"flashSize", kFlashSize}, {"regions", regions}, {"compared", comparable}};
}

// The update job: one at a time, followed by the page through its status.
struct UpdateJob {
    std::mutex mutex;
    bool running = false;
    int percent = -1;
    json result;  // the update's answer once it ended
    std::thread worker;
};

class PageServer {
public:
    PageServer(BoardAdapter &board, std::string token, std::filesystem::path scratch)
        : board_(board), token_(std::move(token)), scratch_(std::move(scratch)) {}

    ~PageServer() { Finish(); }

    httplib::Server &Http() { return http_; }
    // Says so when an update is running as the server is told to stop: told at the
    // signal, since the update may end while the server shuts down.
    void AnnounceWait() {
        std::lock_guard<std::mutex> lock(job_.mutex);
        if (job_.running && !waitAnnounced_) {
            fmt::print("boardctl serve: waiting for the running update to end\n");
            std::fflush(stdout);
            waitAnnounced_ = true;
        }
    }
    // Waits for a running update to end (its files are in the scratch folder), and says
    // how it ended when the wait was announced.
    void Finish() {
        AnnounceWait();
        if (job_.worker.joinable()) job_.worker.join();
        std::lock_guard<std::mutex> lock(job_.mutex);
        if (!waitAnnounced_ || job_.result.is_null()) return;
        if (job_.result.value("exit", -1) == 0)
            fmt::print("boardctl serve: the update ran to its end\n");
        else
            fmt::print("boardctl serve: the update failed: {}\n", job_.result.value("error", std::string()));
        std::fflush(stdout);
        job_.result = nullptr;
    }

    void Routes() {
        for (const PageFile &f : PageFiles()) {
            const std::string path = std::string(f.name) == "index.html" ? "/" : "/" + std::string(f.name);
            const PageFile file = f;
            http_.Get(path, [file](const httplib::Request &, httplib::Response &res) {
                res.set_content(std::string(file.data, file.size), file.type);
                res.set_header("Cache-Control", "no-store");
            });
        }
        http_.Get("/api/board", [this](const httplib::Request &, httplib::Response &res) {
            Reply(res, 200, json{{"board", board_.BoardKind()}, {"write", board_.WriteAllowed()},
                                 {"state", board_.HasStateFile() ? json(board_.StatePath()) : json(nullptr)},
                                 {"snapshot", board_.SnapshotPath()}});
        });
        http_.Get("/api/items", [this](const httplib::Request &, httplib::Response &res) {
            const BoardAnswer a = board_.Items();
            if (a.exit != 0) return ReplyAnswer(res, a);
            Reply(res, 200, json{{"groups", GroupedItems(a.body.value("items", json::array()))}});
        });
        http_.Get("/api/item", [this](const httplib::Request &req, httplib::Response &res) {
            if (!req.has_param("id")) return ReplyError(res, 400, "the request names no item (?id=)");
            ReplyAnswer(res, board_.Get(req.get_param_value("id")));
        });
        http_.Get("/api/sensors", [this](const httplib::Request &, httplib::Response &res) {
            const BoardAnswer a = board_.Sensors();
            if (a.exit != 0) return ReplyAnswer(res, a);
            Reply(res, 200, json{{"sensors", SensorsWithAlarm(a.body.value("sensors", json::array()))}});
        });
        http_.Get("/api/fans", [this](const httplib::Request &, httplib::Response &res) {
            const BoardAnswer a = board_.Fans();
            if (a.exit != 0) return ReplyAnswer(res, a);
            Reply(res, 200, a.body);
        });
        Change("/api/set", [this](const json &j, httplib::Response &res) {
            auto item = TextField(j, "item", true, res);
            if (!item) return;
            auto value = TextField(j, "value", true, res);
            if (!value) return;
            auto store = FlagField(j, "store", res);
            if (!store) return;
            auto apply = FlagField(j, "apply", res);
            if (!apply) return;
            const BoardAnswer a = board_.Set(*item, *value, *store, *apply);
            AnswerWithReadBack(res, a, *item);
        });
        Change("/api/reset", [this](const json &j, httplib::Response &res) {
            auto item = TextField(j, "item", true, res);
            if (!item) return;
            auto store = FlagField(j, "store", res);
            if (!store) return;
            AnswerWithReadBack(res, board_.Reset(*item, *store), *item);
        });
        Change("/api/fan", [this](const json &j, httplib::Response &res) {
            FanChange c;
            const std::pair<const char *, std::string *> fields[] = {
                {"fan", &c.fan}, {"control", &c.control}, {"lowSpeed", &c.lowSpeed}, {"mode", &c.mode}, {"sources", &c.sources}};
            for (const auto &[key, into] : fields) {
                auto v = TextField(j, key, std::string(key) == "fan", res);
                if (!v) return;
                *into = *v;
            }
            ReplyAnswer(res, board_.SetFan(c));
        });
        http_.Post("/api/capsule", [this](const httplib::Request &req, httplib::Response &res) {
            if (!Authorised(req, res)) return;
            Upload(req.body, res);
        });
        Change("/api/flash/update", [this](const json &, httplib::Response &res) { StartUpdate(res); });
        http_.Get("/api/flash/status", [this](const httplib::Request &, httplib::Response &res) {
            std::lock_guard<std::mutex> lock(job_.mutex);
            Reply(res, 200, json{{"running", job_.running}, {"percent", job_.percent}, {"result", job_.result}});
        });
        http_.Get("/api/flash/backup", [this](const httplib::Request &, httplib::Response &res) { Backup(res); });
    }

private:
    bool Authorised(const httplib::Request &req, httplib::Response &res) {
        if (req.get_header_value(kTokenHeader).empty()) {
            ReplyError(res, 403, "a change needs the token boardctl serve printed (the page's URL carries it)");
            return false;
        }
        if (!SameToken(req.get_header_value(kTokenHeader), token_)) {
            ReplyError(res, 403, "wrong token: use the URL boardctl serve printed at start");
            return false;
        }
        return true;
    }

    // A changing request: the token first, then the JSON body.
    void Change(const char *path, std::function<void(const json &, httplib::Response &)> run) {
        http_.Post(path, [this, run](const httplib::Request &req, httplib::Response &res) {
            if (!Authorised(req, res)) return;
            auto body = ParseBody(req, res);
            if (!body) return;
            run(*body, res);
        });
    }

    // The change's answer and the item as it reads back afterwards.
    void AnswerWithReadBack(httplib::Response &res, const BoardAnswer &a, const std::string &item) {
        json extra = json::object();
        if (a.exit == 0 || a.exit == 1) {
            const BoardAnswer back = board_.Get(item);
            extra["readBack"] = back.body;
        }
        ReplyAnswer(res, a, extra);
    }

    void Upload(const std::string &bytes, httplib::Response &res) {
        std::lock_guard<std::mutex> one(uploading_);  // one upload at a time
        {
            std::lock_guard<std::mutex> lock(job_.mutex);
            if (job_.running) return ReplyError(res, 409, "an update is running; upload the next capsule after it");
            // Only a capsule that passed the validation pass can be run; a new upload replaces it.
            capsule_.clear();
        }
        const std::filesystem::path path = scratch_ / "capsule.bin";
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (!f) return ReplyError(res, 500, "cannot keep the capsule in " + scratch_.string());
        }
        const BoardAnswer info = board_.CapsuleInfo(path.string());
        json out{{"size", bytes.size()}, {"info", info.body}, {"infoExit", info.exit}};
        if (info.exit == 0) {
            const BoardAnswer check = board_.FlashCheck(path.string());
            out["check"] = check.body;
            out["checkExit"] = check.exit;
            const std::filesystem::path flash = scratch_ / "plan-backup.img";
            std::string current;
            if (board_.Backup(flash.string()).exit == 0) ReadBytes(flash.string(), current);
            std::filesystem::remove(flash);
            out["plan"] = RegionPlan(bytes, info.body.value("imageOffset", 0u), current);
            std::lock_guard<std::mutex> lock(job_.mutex);
            if (check.exit == 0) capsule_ = path.string();
        }
        Reply(res, 200, out);
    }

    void StartUpdate(httplib::Response &res) {
        if (std::string why = board_.ChangeGate("flash update"); !why.empty()) return ReplyError(res, 403, why);
        std::lock_guard<std::mutex> lock(job_.mutex);
        if (capsule_.empty()) return ReplyError(res, 400, "no capsule that passed the validation pass was uploaded");
        if (job_.running) return ReplyError(res, 409, "an update is already running");
        if (job_.worker.joinable()) job_.worker.join();
        job_.running = true;
        job_.percent = 0;
        job_.result = nullptr;
        const std::string capsule = capsule_;
        job_.worker = std::thread([this, capsule] {
            const BoardAnswer a = board_.FlashUpdate(capsule, [this](int percent) {
                std::lock_guard<std::mutex> l(job_.mutex);
                job_.percent = percent;
            });
            std::lock_guard<std::mutex> l(job_.mutex);
            job_.result = json{{"exit", a.exit}, {"answer", a.body}};
            if (a.exit != 0) job_.result["error"] = a.Error();
            job_.running = false;
        });
        Reply(res, 202, json{{"started", true}});
    }

    void Backup(httplib::Response &res) {
        const std::filesystem::path path = scratch_ / fmt::format("backup-{}.img", backups_++);
        const BoardAnswer a = board_.Backup(path.string());
        std::string bytes;
        if (a.exit != 0 || !ReadBytes(path.string(), bytes)) {
            std::filesystem::remove(path);
            return ReplyAnswer(res, a.exit != 0 ? a : BoardAnswer{-1, json{{"error", "the backup file is missing"}}});
        }
        std::filesystem::remove(path);
        res.set_content(std::move(bytes), "application/octet-stream");
        res.set_header("Content-Disposition", "attachment; filename=\"backup.img\"");
    }

    BoardAdapter &board_;
    std::string token_;
    std::filesystem::path scratch_;
    std::string capsule_;  // the validated capsule's file (under job_.mutex)
    std::mutex uploading_;
    std::atomic<int> backups_{0};
    UpdateJob job_;
    bool waitAnnounced_ = false;  // the wait for a running update was announced (under job_.mutex)
    httplib::Server http_;
};

bool IsLoopback(const std::string &address) {
    return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

std::vector<std::string> Words(const std::string &text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        const size_t end = text.find(' ', start);
        words.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        at = end == std::string::npos ? text.size() : end;
    }
    return words;
}

}  // namespace

int RunServe(const ServeOptions &o, const std::string &statePath) {
    if (o.port < 0 || o.port > 65535) {
        fmt::print(stderr, "boardctl: --port takes 0 to 65535 (0: any free port)\n");
        return 2;
    }
    std::vector<std::string> program = Words(o.program);
    if (program.empty()) program.push_back(std::filesystem::read_symlink("/proc/self/exe").string());

    // SIGINT and SIGTERM end the server in an orderly way: blocked here, so that every
    // thread started below inherits the mask, and taken by the waiting thread.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    std::error_code ec;
    std::string scratchTemplate = (std::filesystem::temp_directory_path(ec) / "boardctl-serve-XXXXXX").string();
    if (mkdtemp(scratchTemplate.data()) == nullptr) {
        fmt::print(stderr, "boardctl: cannot make a scratch folder in {}\n", std::filesystem::temp_directory_path(ec).string());
        return 3;
    }
    const std::filesystem::path scratch = scratchTemplate;

    BoardAdapter board(program, statePath, o.write, o.snapshotDir);
    if (std::string error; !board.Probe(o.stateGiven, error)) {
        std::filesystem::remove_all(scratch, ec);
        fmt::print(stderr, "boardctl: {}\n", error);
        return 2;
    }
    const std::string token = NewToken();
    PageServer server(board, token, scratch);
    server.Routes();
    httplib::Server &http = server.Http();
    http.set_payload_max_length(kMaxUpload);
    // The library's default shares the port with any other server on it (SO_REUSEPORT):
    // a second server on a port in use must fail instead. SO_REUSEADDR alone lets a
    // restarted server take its port back at once.
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    const int port = o.port == 0 ? http.bind_to_any_port(o.listen) : (http.bind_to_port(o.listen, o.port) ? o.port : -1);
    if (port <= 0) {
        std::filesystem::remove_all(scratch, ec);
        fmt::print(stderr, "boardctl: cannot listen on {} port {}\n", o.listen, o.port);
        return 2;
    }
    if (!IsLoopback(o.listen)) {
        fmt::print(stderr,
                   "boardctl: warning: listening on {}: whoever reaches this address sees the board (changes still "
                   "need the token)\n",
                   o.listen);
    }
    const std::string host = o.listen.find(':') != std::string::npos ? "[" + o.listen + "]" : o.listen;
    if (board.HasStateFile())
        fmt::print("boardctl serve: board {}, state {}\n", board.BoardKind(), statePath);
    else
        fmt::print("boardctl serve: board {}, {}\n", board.BoardKind(),
                   o.write ? "changes allowed (--write)" : "read-only (changes need --write)");
    fmt::print("boardctl serve: http://{}:{}/?token={}\n", host, port, token);
    std::fflush(stdout);

    std::atomic<bool> signalled{false};
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stop, &sig);
        signalled = true;
        server.AnnounceWait();
        http.stop();
    });
    http.listen_after_bind();
    if (!signalled) pthread_kill(stopper.native_handle(), SIGTERM);  // listen ended by itself
    stopper.join();
    server.Finish();
    std::filesystem::remove_all(scratch, ec);
    fmt::print("boardctl serve: stopped\n");
    return 0;
}

}  // namespace boardctl

namespace {
boardctl::ServeHooks gHooks;
}  // namespace

const boardctl::ServeHooks &boardctl::Hooks() { return gHooks; }

extern "C" __attribute__((visibility("default"))) int BoardctlServe_Run(const boardctl::ServeOptions *o,
                                                                          const char *statePath,
                                                                          const boardctl::ServeHooks *hooks) {
    gHooks = *hooks;
    return boardctl::RunServe(*o, statePath);
}
