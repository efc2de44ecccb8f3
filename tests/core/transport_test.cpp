// The request layer through the real libcurl transport to a loopback server.
#include <ZorvaneCoreKit/Zorvane.h>
#include "http/ZVGenericRequestManager.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "ZVHTTP2Server.h"
#include "ZVLoopbackServer.h"
#include "ZVTestSupport.h"

namespace {

using namespace std::chrono_literals;
using zvtest::kSecretToken;
using zvtest::ZVLoopbackServer;

constexpr const char* kOffersURL = "https://:host/api/v1/apps/:appid/offers";

struct Call {
  std::string kind;
  std::shared_ptr<ZVGenericResponse> response;
  ZVErrorPtr error;
  ZVDictionaryPtr body;
  std::thread::id thread;
};

// Records callbacks; every wait is bounded.
struct Recorder {
  std::mutex mutex;
  std::vector<Call> calls;  // guarded by mutex

  ZVRequestCallback callback() {
    return [this](const std::string& kind, std::shared_ptr<ZVGenericResponse> response,
                  ZVErrorPtr error, ZVDictionaryPtr body) {
      std::lock_guard lock(mutex);
      calls.push_back({kind, std::move(response), std::move(error), std::move(body),
                       std::this_thread::get_id()});
    };
  }
  // The calls once one arrived and the manager holds no request any more.
  std::vector<Call> wait() {
    zvtest::drainUntil([&] {
      std::lock_guard lock(mutex);
      return !calls.empty() && ZVGenericRequestManager::instance()->requestsInFlight() == 0;
    });
    std::lock_guard lock(mutex);
    return calls;
  }
};

std::shared_ptr<ZVGenericRequest> makeRequest(
    int method, const std::string& url,
    std::vector<std::pair<std::string, std::string>> params = {}, ZVDictionaryPtr body = {},
    ZVErrorMessageMaker maker = {}) {
  auto builder = ZVGenericRequestBuilder::requestBuilderWithMethod(method, "kKindTest");
  builder->setBaseURL(url);
  for (auto& [key, value] : params) builder->params().setObject(key, value);
  builder->setBody(std::move(body));
  builder->setErrorMessageMaker(std::move(maker));
  return builder->build();
}

class TransportTest : public ::testing::Test {
 protected:
  // Each test sets the whole configuration it needs.
  void SetUp() override {
    zvtest::configureService(server_.baseURL(), 5s, "app 1");
    ZVGenericRequestManager::instance()->setTransport(ZVMakeCurlTransport());
  }
  void TearDown() override { ZVGenericRequestManager::instance()->setTransport(nullptr); }
  Call sendOne(std::shared_ptr<ZVGenericRequest> request) {
    Recorder recorder;
    ZVGenericRequestManager::instance()->sendRequest(std::move(request), recorder.callback());
    std::vector<Call> calls = recorder.wait();
    EXPECT_EQ(calls.size(), 1u) << "the callback must run exactly once";
    return calls.empty() ? Call{} : calls.front();
  }

  ZVLoopbackServer server_;
};

TEST_F(TransportTest, RequestArrivesAsBuilt) {
  struct Case {
    const char* name;
    std::shared_ptr<ZVGenericRequest> request;
    const char* method;
    const char* target;
    const char* body;
  };
  const Case cases[] = {
      {"read with query",
       makeRequest(0, kOffersURL, {{"locale", "fr CA"}, {"a&b", "x=y/\xC3\xA9"}}), "GET",
       "/api/v1/apps/app%201/offers?locale=fr+CA&a%26b=x%3Dy%2F%C3%A9", ""},
      {"submit with JSON body",
       makeRequest(1, "https://:host/api/v1/apps/:appid/orders", {{"ignored", "1"}},
                   ZVMutableDictionary::make({{"offer_id", "o 1"}, {"n", 2}})),
       "POST", "/api/v1/apps/app%201/orders", R"({"offer_id":"o 1","n":2})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = server_.requestCount();
    const Call call = sendOne(c.request);
    ASSERT_EQ(server_.requestCount(), before + 1) << (call.error ? call.error->description() : "");
    const zvtest::LoopbackRequest got = server_.requests().back();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, c.target);
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.header("Authorization"), std::string("Bearer ") + kSecretToken);
    EXPECT_EQ(got.header("Accept"), "application/json");
    EXPECT_EQ(got.header("User-Agent"), "ZorvaneRewardsKit/3.0.0");
    EXPECT_EQ(got.header("Content-Type"), *c.body ? "application/json" : "");

    EXPECT_EQ(call.kind, "kKindTest");
    ASSERT_EQ(call.error, nullptr) << call.error->description();
    ASSERT_NE(call.response, nullptr);
    EXPECT_EQ(call.response->statusCode(), 200);
    EXPECT_EQ(call.response->url(), server_.baseURL() + c.target);
    ASSERT_NE(call.response->body(), nullptr);
    EXPECT_EQ(call.body, call.response->body());
  }
}

// (Refused connections and timeouts: the fault table, through every operation.)
TEST_F(TransportTest, FailuresEndInOneErrorWithoutTheToken) {
  const std::string path =
      "127.0.0.1:" + std::to_string(server_.port()) + "/api/v1/apps/app%201/offers";
  const ZVErrorMessageMaker maker = [](const ZVGenericRequest& request,
                                       const ZVDictionaryPtr& raw) {
    return request.kind() + " failed: " + raw->objectForKey("message").description();
  };

  const struct {
    int status;
    const char* body;
    bool worded;  // by the request's own message maker
    ZVErrorType type;
    const char* code;
    std::string message;
  } cases[] = {
      {500, R"({"message":"boom"})", false, ZVErrorTypeHTTP, ZVErrorHTTPStatus,
       "HTTP 500 from " + path + ": boom"},
      {409, R"({"message":"sold out"})", true, ZVErrorTypeHTTP, ZVErrorHTTPStatus,
       "kKindTest failed: sold out"},
      {200, "", false, ZVErrorTypeInvalidAnswer, ZVErrorAnswerNotJSON,
       "answer from http://" + path + " is not JSON: the body is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    server_.enqueue({.status = c.status, .body = c.body});
    const Call call =
        sendOne(makeRequest(0, kOffersURL, {}, {}, c.worded ? maker : ZVErrorMessageMaker()));

    EXPECT_EQ(call.kind, "kKindTest");
    EXPECT_EQ(call.response, nullptr);
    EXPECT_NE(call.thread, std::this_thread::get_id()) << "called back inline";
    ASSERT_NE(call.error, nullptr);
    EXPECT_EQ(call.error->type(), c.type);
    EXPECT_EQ(call.error->code(), c.code);
    // An HTTP error carries its status, and the body is passed on with it.
    const bool http = c.type == ZVErrorTypeHTTP;
    EXPECT_EQ(call.error->httpStatus(), http ? c.status : 0);
    EXPECT_EQ(call.error->message(), c.message);
    EXPECT_EQ(call.error->description().find(kSecretToken), std::string::npos);
    EXPECT_EQ(call.body != nullptr, http);
  }
}

// The URL a request goes to under this configuration, or why it cannot go.
std::string resolve(const char* host, bool allowHTTP, const char* appID, const std::string& url,
                    const std::vector<std::string>& values = {}) {
  zvtest::configureService(host, 5s, appID);
  zvtest::reconfigure([&](ZVConfiguration& config) { config.allowInsecureHTTP = allowHTTP; });
  auto builder = ZVGenericRequestBuilder::requestBuilderWithMethod(0, "kKindTest");
  builder->setBaseURL(url);
  builder->setPathValues(values);
  std::string error;
  const std::string resolved = ZVGenericRequestManager::resolveURL(*builder->build(), error);
  return error.empty() ? resolved : error;
}

TEST(ResolveURLTest, EncodesPathValuesAndRefusesBadConfigurations) {
  using V = std::vector<std::string>;
  const struct {
    const char* url;
    V values;              // its "%@" segments
    const char* expected;  // the URL, or the error
  } paths[] = {
      {"https://:host/apps/:appid/offers", {}, "https://r.example.com/apps/a%2Fb%3F/offers"},
      {"https://:host/o/%@", {"a b%20c?d#e"}, "https://r.example.com/o/a%20b%2520c%3Fd%23e"},
      {"https://:host/o/%@/x", V{"\xC3\xA9\t\n:@!$&'()*+,;=~"},
       "https://r.example.com/o/%C3%A9%09%0A:@!$&'()*+,;=~/x"},
      // Dot segments are folded away even when encoded: refused, not sent.
      {"https://:host/o/%@/orders", V{".."},
       "the path value \"..\" is a dot segment and cannot be sent as an id"},
      {"https://:host/o/%@/%@", {"1"}, "the request URL has more \"%@\" segments than path values"},
      {"https://:host/o", {"1"}, "the request has more path values than \"%@\" segments"},
      {"https://:hostevil.com/x", V{},
       "request URL of kKindTest does not start with \"https://:host/\""},
  };
  for (const auto& c : paths)
    EXPECT_EQ(resolve("r.example.com", false, "a/b?", c.url, c.values), c.expected) << c.url;

  const struct {
    const char* host;
    bool allowHTTP;
    const char* appID;
    const char* expected;
  } configurations[] = {
      {"https://r.example.com:8443/", false, "a", "https://r.example.com:8443/apps/a"},
      {"HTTP://127.0.0.1:8080", true, "a", "http://127.0.0.1:8080/apps/a"},
      {"", false, "a", "no service host configured"},
      {"http://127.0.0.1:8080", false, "a",
       "plain http to 127.0.0.1:8080 is refused: set allowInsecureHTTP to allow it"},
      {"evil.com/x?", false, "a",
       "service host \"evil.com/x%3F\" is not a host name with an optional port"},
      {"[::1]:8443", false, "a", "https://[::1]:8443/apps/a"},
      {"r.example.com:", false, "a", "https://r.example.com:/apps/a"},
      // Bad ports are refused before anything is sent.
      {"r.example.com:65536", false, "a",
       "service host \"r.example.com:65536\" is not a host name with an optional port"},
      {"r.example.com:0", false, "a",
       "service host \"r.example.com:0\" is not a host name with an optional port"},
      {"::1", false, "a", "service host \"::1\" is not a host name with an optional port"},
      {"[::1]x", false, "a", "service host \"[::1]x\" is not a host name with an optional port"},
      // Credentials in front of the host are never repeated.
      {"https://me:s3cret@r.example.com/x@y", false, "a",
       "service host \"https://***@r.example.com/x@y\" is not a host name with an optional port"},
      {"ftp://me:s3cret@r.example.com", false, "a",
       "service host ftp://***@r.example.com has the scheme \"ftp\": only https (or http) is "
       "supported"},
      {"r.example.com", false, "", "no app id configured"},
      {"r.example.com", false, "..", "app id \"..\" is a dot segment and cannot be sent"},
  };
  for (const auto& c : configurations)
    EXPECT_EQ(resolve(c.host, c.allowHTTP, c.appID, "https://:host/apps/:appid"), c.expected)
        << c.host;
}

TEST_F(TransportTest, ReplacingTheTransportFailsRequestsInFlight) {
  server_.enqueue({.delay = 10s});
  Recorder recorder;
  ZVGenericRequestManager::instance()->sendRequest(makeRequest(0, kOffersURL), recorder.callback());
  ASSERT_TRUE(server_.waitForRequests(1));
  ZVGenericRequestManager::instance()->setTransport(ZVMakeCurlTransport());
  const std::vector<Call> calls = recorder.wait();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_NE(calls[0].error, nullptr);
  EXPECT_EQ(calls[0].error->type(), ZVErrorTypeTransport);
  EXPECT_EQ(calls[0].error->code(), ZVErrorShutdown);
}

// Straight on the transport: where each answer completes tells the lane.
TEST(CurlTransportTest, URLsThatAnswerLargeTakeTheBulkLaneUntilTheyAnswerSmall) {
  ZVLoopbackServer server;
  const std::string large(300 << 10, ' ');  // above the 256 KB line, still JSON-blank
  std::atomic<bool> answerLarge{true}, stall{false};
  server.setHandler([&](const zvtest::LoopbackRequest& request) {
    if (stall) return zvtest::LoopbackResponse{.delay = 10s};
    return zvtest::LoopbackResponse{.body = request.path == "/big" && answerLarge ? large : "{}"};
  });
  std::shared_ptr<ZVTransport> transport = ZVMakeCurlTransport();

  struct Done {
    std::string thread;
    ZVHTTPResult result;
  };
  std::mutex mutex;
  std::vector<Done> done;  // guarded by mutex
  auto send = [&](const char* path) {
    ZVHTTPRequest request;
    request.method = "GET";
    request.url = server.baseURL() + path;
    transport->send(std::move(request), [&](ZVHTTPResult result) {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::lock_guard lock(mutex);
      done.push_back({name, std::move(result)});
    });
  };
  auto lastDone = [&](size_t count) {
    EXPECT_TRUE(zvtest::drainUntil([&] {
      std::lock_guard lock(mutex);
      return done.size() >= count;
    }));
    std::lock_guard lock(mutex);
    return done.size() >= count ? done[count - 1] : Done{};
  };

  struct Step {
    const char* path;
    bool large;  // what /big answers
    const char* lane;
  };
  const Step steps[] = {
      {"/big", true, "zv-io"},        // not known yet
      {"/big", true, "zv-io-bulk"},   // learnt from the last answer
      {"/small", true, "zv-io"},      // other URLs stay on the main lane
      {"/big", false, "zv-io-bulk"},  // still known as large until this answer
      {"/big", false, "zv-io"},
  };
  size_t count = 0;
  for (const Step& step : steps) {
    answerLarge = step.large;
    send(step.path);
    const Done d = lastDone(++count);
    EXPECT_EQ(d.thread, step.lane) << step.path << " request " << count;
    EXPECT_EQ(d.result.status, 200);
  }
  // The bulk lane keeps connections of its own.
  const std::vector<zvtest::LoopbackRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), count);
  EXPECT_NE(requests[1].remotePort, requests[2].remotePort);

  // Destroyed with an exchange in flight on each lane: each fails once, as shut down.
  answerLarge = true;
  send("/big");
  lastDone(++count);
  stall = true;
  send("/big");  // now on the bulk lane
  send("/small");
  ASSERT_TRUE(server.waitForRequests(count + 2));
  transport.reset();
  std::lock_guard lock(mutex);
  ASSERT_EQ(done.size(), count + 2);
  for (size_t i = count; i < done.size(); ++i)
    EXPECT_EQ(done[i].result.failure, ZVTransportFailure::Shutdown) << done[i].thread;
}

// Through the request manager, which hands each request to the transport.
// The server speaks HTTP/2 only (ALPN "h2"), so every answer came over it.
TEST_F(TransportTest, HTTP2SixteenInFlightShareOneMultiplexedConnection) {
  constexpr int kTotal = 64;
  constexpr int kInFlight = 16;
  constexpr const char* kBody = R"({"status":"ok","offers":[]})";
  zvtest::ZVHTTP2Server server([&](const zvtest::HTTP2Request&) {
    return zvtest::HTTP2Reply{200, kBody};
  });
  zvtest::reconfigure([&](ZVConfiguration& config) {
    config.serviceHost = server.baseURL();
    config.caFile = server.caFile();
  });

  std::atomic<int> finished{0}, errors{0}, started{0};
  // Each answer sends the next request, so that 16 stay in flight.
  std::function<void()> sendNext = [&] {
    if (started.fetch_add(1) >= kTotal) return;
    ZVGenericRequestManager::instance()->sendRequest(
        makeRequest(0, kOffersURL), [&](const std::string&, std::shared_ptr<ZVGenericResponse>,
                                        ZVErrorPtr error, ZVDictionaryPtr body) {
          sendNext();
          errors += error != nullptr || ZVJSONValue(body) != zvtest::json(kBody);
          ++finished;
        });
  };
  for (int i = 0; i < kInFlight; ++i) sendNext();
  ASSERT_TRUE(zvtest::drainUntil([&] { return finished == kTotal; }, 20s))
      << finished << " of " << kTotal << " answered";
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(server.streams(), size_t{kTotal});
  EXPECT_EQ(server.connections(), 1u);
}

}  // namespace
