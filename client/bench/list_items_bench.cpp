// flow::list_items against the reference server: the cost per listed item
// beyond the request itself, and reading a listing of nearly 10 MiB; and
// the JSON reader alone on a text of many objects, with and without one
// number beyond a double.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include <map>
#include <memory>

#include "yarvo_client/admin.hpp"
#include "yarvo_client/flow.hpp"
#include "yarvo_client/json.hpp"
#include "yarvo_testing/reference_server.hpp"

namespace {

namespace flow = yarvo_client::flow;
namespace vault = yarvo_core::vault;

// An employee on its own server, logged in and unlocked, with `items`
// entries of `payload_bytes` each granted to it.
struct Setup {
  yarvo_testing::ReferenceServer server;
  flow::Client employee{server.url()};
  vault::Identity identity;

  Setup(std::size_t items, std::size_t payload_bytes) {
    flow::Client admin(server.url());
    const auto admin_identity = vault::Identity::generate();
    if (!flow::bootstrap(admin, "bench", "root", "pw", admin_identity.public_key) ||
        !flow::login(admin, "root", "pw") || !flow::create_user(admin, "emp", "employee", "pw") ||
        !flow::login(employee, "emp", "pw")) {
      throw std::runtime_error("setup");
    }
    yarvo_client::device::MemoryDevice store;
    auto enrolled = flow::enroll_device(employee, "emp@bench", yarvo_core::bytes_of("m"), store,
                                        flow::KdfParams{64, 1, 1});
    if (!enrolled) throw std::runtime_error("enroll");
    identity = enrolled->identity;

    std::string payload = R"({"login":"emp","password":"correct horse battery staple","service":")";
    payload += std::string(payload_bytes > payload.size() + 2 ? payload_bytes - payload.size() - 2 : 1, 's');
    payload += "\"}";
    for (std::size_t i = 0; i < items; ++i) {
      auto created = vault::Item::create(yarvo_core::bytes_of(payload), std::span(&identity.public_key, 1));
      if (!created) throw std::runtime_error("create");
      server.add_item(yarvo_testing::item_record("item " + std::to_string(i), created->first));
    }
  }
};

Setup& setup_for(std::size_t items, std::size_t payload_bytes) {
  static std::map<std::pair<std::size_t, std::size_t>, std::unique_ptr<Setup>> setups;
  auto& slot = setups[{items, payload_bytes}];
  if (!slot) slot = std::make_unique<Setup>(items, payload_bytes);
  return *slot;
}

// 0 items is the cost of the request alone; the difference to it divided by
// the count is the cost per item (its decoding, the grant box, the content).
void BM_ListItems(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Setup& s = setup_for(count, 100);
  for (auto _ : state) {
    auto entries = flow::list_items(s.employee, s.identity);
    if (!entries || entries->size() != count) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(entries);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_ListItems)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Twelve items of about 600 KB: the listing's JSON is just under 10 MiB.
constexpr std::size_t kBigItems = 12;
constexpr std::size_t kBigPayload = 600 * 1024;

// The same listing served ready-made, so that only the client's reading
// (transfer, UTF-8 and JSON) is measured, not the server's writing.
struct Canned {
  httplib::Server http;
  std::thread thread;
  int port = 0;
  std::size_t bytes = 0;
  explicit Canned(std::string body) : bytes(body.size()) {
    http.set_tcp_nodelay(true);
    http.Get(".*", [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
    port = http.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Canned() {
    http.stop();
    thread.join();
  }
};

void BM_ReadTenMiBListing(benchmark::State& state) {
  Setup& s = setup_for(kBigItems, kBigPayload);
  static Canned canned(s.employee.get("/me/items")->dump());
  const flow::Client client("http://127.0.0.1:" + std::to_string(canned.port));
  for (auto _ : state) {
    auto reply = client.get("/me/items");
    if (!reply || !reply->is_array()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(reply);
  }
  state.counters["listing_MiB"] = static_cast<double>(canned.bytes) / (1024.0 * 1024.0);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * canned.bytes));
}
BENCHMARK(BM_ReadTenMiBListing)->Unit(benchmark::kMillisecond);

void BM_ListTenMiBListing(benchmark::State& state) {
  Setup& s = setup_for(kBigItems, kBigPayload);
  for (auto _ : state) {
    auto entries = flow::list_items(s.employee, s.identity);
    if (!entries || entries->size() != kBigItems) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_ListTenMiBListing)->Unit(benchmark::kMillisecond);

// 150,000 empty objects in an array (450 KB); with argument 1 the last
// element is 1e400, which the reader takes apart from the plain parse.
void BM_ParseManyObjects(benchmark::State& state) {
  std::string text = "[";
  for (int i = 0; i < 150000; ++i) text += "{},";
  text += state.range(0) == 1 ? "1e400]" : "1]";
  for (auto _ : state) {
    auto value = yarvo_client::api::parse_json(text);
    if (!value || !value->is_array()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseManyObjects)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
