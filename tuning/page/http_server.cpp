// The HTTP layer on Boost.Beast and Boost.Asio. Beast because its parser
// takes limits on the header and the body (and lets us count header lines),
// its tcp_stream takes deadlines for a whole operation rather than per byte,
// and asynchronous I/O on one io_context makes an idle or trickling
// connection cost a few kilobytes instead of a worker thread. cpp-httplib,
// used before, bounds neither the number of header lines nor a request's
// total time, and libmicrohttpd's time-out restarts at every byte.
#include "tuning/page/http_server.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// What a connection reads at once while it waits for a request to begin.
const std::size_t firstReadBytes = 4096;
// A failed accept (out of descriptors, say) is tried again after a pause
// rather than at once, which would spin.
const auto acceptRetry = std::chrono::milliseconds(50);

// The request line and header of one request, counted and bounded; the
// body kept (within the parser's body limit). No header's value is kept:
// no route needs one, and none (Range included) changes an answer.
struct RequestParser : http::basic_parser<true> {
  std::string method, target, body;
  int version = 0;
  std::size_t lines = 0;
  std::size_t maxLines = 0;
  bool tooManyLines = false;
  bool expectsContinue = false;  // "Expect: 100-continue"

  void on_request_impl(http::verb, beast::string_view methodText, beast::string_view targetText, int versionNumber,
                       beast::error_code&) override {
    method.assign(methodText.data(), methodText.size());
    target.assign(targetText.data(), targetText.size());
    version = versionNumber;
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override {
    ec = http::error::bad_method;
  }
  void on_field_impl(http::field name, beast::string_view, beast::string_view value,
                     beast::error_code& ec) override {
    if (name == http::field::expect && beast::iequals(value, "100-continue")) expectsContinue = true;
    if (++lines > maxLines) {
      tooManyLines = true;
      ec = http::error::header_limit;
    }
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
  std::size_t on_body_impl(beast::string_view data, beast::error_code&) override {
    body.append(data.data(), data.size());
    return data.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view data, beast::error_code&) override {
    body.append(data.data(), data.size());
    return data.size();
  }
  void on_finish_impl(beast::error_code&) override {}
};

}  // namespace

HttpFields queryParams(const std::string& query) { return queryFields(query); }

namespace {

// The target in origin form: an absolute-form target (a proxy's form,
// "http://host:port/path?query") loses its scheme and authority.
std::string originForm(const std::string& target) {
  const std::size_t scheme = target.find("://");
  if (target.empty() || target[0] == '/' || scheme == std::string::npos) return target;
  const std::string name = target.substr(0, scheme);
  if (!beast::iequals(name, "http") && !beast::iequals(name, "https")) return target;
  const std::size_t rest = target.find_first_of("/?", scheme + 3);
  if (rest == std::string::npos) return "/";
  return target[rest] == '/' ? target.substr(rest) : "/" + target.substr(rest);
}

const char continueReply[] = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

struct HttpConnection;

// A connection's place among the server's, by the address it comes from.
struct ConnectionPlace {
  HttpConnection* connection;
  std::weak_ptr<HttpConnection> handle;  // to close it when another address needs the place
};

struct HttpServer {
  HttpServerSettings settings;
  // The connections holding places, by address, oldest first.
  std::mutex placesMutex;
  std::map<std::string, std::deque<ConnectionPlace>> places;
  int placesHeld = 0;
  std::atomic<int> streams{0};
  // Streams waiting for a newer part, woken by wakeHttpStreams.
  std::mutex waitingMutex;
  std::vector<std::weak_ptr<HttpConnection>> waiting;
  // Declared after what the connections use, so that the connections still
  // held by the io_context's handlers go first.
  net::io_context io;
  tcp::acceptor acceptor{io};
  net::steady_timer acceptPause{io};
  std::vector<std::thread> threads;
  int port = 0;
  bool stopped = false;
};

// One client connection: read a request, answer it, and again while the
// client keeps the connection; or stream parts until it goes.
struct HttpConnection : std::enable_shared_from_this<HttpConnection> {
  HttpConnection(HttpServer& owner, tcp::socket socket)
      : server(owner),
        stream(std::move(socket)),
        buffer(owner.settings.limits.headerBytes + owner.settings.limits.bodyBytes + firstReadBytes),
        wait(stream.get_executor()) {}
  ~HttpConnection();

  HttpServer& server;
  std::string address;  // the peer's, for its share of the places
  bool placed = false;  // holds a place (under server.placesMutex)
  beast::tcp_stream stream;  // on a strand of its own: one handler at a time
  beast::flat_buffer buffer;  // bounded: bytes received and not yet parsed
  std::unique_ptr<RequestParser> parser;
  std::string reply;
  bool keepAlive = false;
  bool head = false;
  // While streaming:
  bool streaming = false;
  bool registered = false;  // in server.waiting (under its mutex)
  std::shared_ptr<const HttpStream> parts;
  std::uint64_t shown = 0;
  std::shared_ptr<const std::string> part;
  std::string partHead;
  net::steady_timer wait;
  std::chrono::steady_clock::time_point lastWrite;  // when the last part entered the kernel

  const HttpLimits& limits() const { return server.settings.limits; }

  void readRequest() {
    parser.reset(new RequestParser);
    parser->header_limit(static_cast<std::uint32_t>(limits().headerBytes));
    parser->body_limit(limits().bodyBytes);
    parser->maxLines = limits().headerLines;
    if (buffer.size() > 0) {
      readRest();  // a pipelined request, already begun
      return;
    }
    // Idle until the request's first byte.
    stream.expires_after(std::chrono::milliseconds(limits().idleMs));
    stream.async_read_some(buffer.prepare(firstReadBytes),
                           [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                             if (ec) return;  // idle too long, or gone: closed
                             self->buffer.commit(n);
                             self->readRest();
                           });
  }

  // From the request's first byte, the whole request within requestMs; a
  // client that expects a 100 before it sends the body gets it.
  void readRest() {
    stream.expires_after(std::chrono::milliseconds(limits().requestMs));
    http::async_read_header(stream, buffer, *parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || self->parser->is_done() || !self->parser->expectsContinue) return self->readBody(ec);
      net::async_write(self->stream, net::buffer(continueReply, sizeof continueReply - 1),
                       [self](beast::error_code writeError, std::size_t) {
                         if (!writeError) self->readBody(writeError);
                       });
    });
  }

  void readBody(beast::error_code ec) {
    if (ec || parser->is_done()) return onRequest(ec);
    http::async_read(stream, buffer, *parser, [self = shared_from_this()](beast::error_code readError, std::size_t) {
      self->onRequest(readError);
    });
  }

  // Closes the connection from its own strand: its pending operations end.
  void closeNow() {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.close();
    wait.cancel();
  }

  void onRequest(beast::error_code ec) {
    if (ec == http::error::header_limit) return refuse(431);
    if (ec == http::error::body_limit) return refuse(413);
    // Any other error of the parser is a malformed request; the rest
    // (end of stream, time-out, reset) leave nobody to answer.
    if (ec && ec.category() == http::make_error_code(http::error::header_limit).category() &&
        ec != http::error::end_of_stream &&
        ec != http::error::partial_message && ec != http::error::buffer_overflow) {
      return refuse(400);
    }
    if (ec) return;
    if (parser->version != 10 && parser->version != 11) return refuse(400);
    keepAlive = parser->keep_alive();

    HttpRequest request;
    request.method = parser->method;
    head = request.method == "HEAD";
    if (head) request.method = "GET";
    const std::string target = originForm(parser->target);
    const std::size_t query = target.find('?');
    request.path = percentDecoded(target.substr(0, query), false);
    if (query != std::string::npos) request.params = queryParams(target.substr(query + 1));
    request.body = std::move(parser->body);

    bool refused = false;
    HttpResponse response = answer(request, refused);
    if (refused) keepAlive = false;  // a refused client keeps no connection
    if (response.stream) return startStream(response);
    send(response);
  }

  // The guard's refusal (refused), the route's answer, or a 404.
  HttpResponse answer(const HttpRequest& request, bool& refused) const {
    HttpResponse response;
    const HttpServerSettings& settings = server.settings;
    try {
      if (settings.guard && settings.guard(request, response)) {
        refused = true;
        return response;
      }
      for (const HttpRoute& route : settings.routes) {
        if (route.path == request.path && route.method == request.method) {
          route.handler(request, response);
          return response;
        }
      }
      response.status = 404;
    } catch (const std::exception&) {
      // A library's exception (OpenCV's, say) fails this request alone:
      // the I/O thread must not end.
      response = HttpResponse();
      response.status = 500;
    }
    return response;
  }

  // The status line and headers of response, its body's length given.
  std::string headText(const HttpResponse& response, const std::string* length) const {
    std::string text = "HTTP/1.1 " + std::to_string(response.status) + " ";
    const beast::string_view reason = http::obsolete_reason(static_cast<http::status>(response.status));
    text.append(reason.data(), reason.size());
    text += "\r\n";
    const auto field = [&text](const std::string& name, const std::string& value) {
      text += name + ": " + value + "\r\n";
    };
    for (const auto& header : server.settings.defaultHeaders) field(header.first, header.second);
    for (const auto& header : response.headers) field(header.first, header.second);
    if (!response.contentType.empty()) field("Content-Type", response.contentType);
    if (length) field("Content-Length", *length);
    if (!keepAlive) field("Connection", "close");
    return text + "\r\n";
  }

  void send(const HttpResponse& response) {
    const std::string length = std::to_string(response.body.size());
    reply = headText(response, &length);
    if (!head) reply += response.body;
    stream.expires_after(std::chrono::milliseconds(limits().writeMs));
    net::async_write(stream, net::buffer(reply), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      if (self->keepAlive) return self->readRequest();
      beast::error_code ignored;
      self->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    });
  }

  // A client error for a request that cannot be read on: answered, then
  // the connection closes.
  void refuse(int status) {
    keepAlive = false;
    head = false;
    HttpResponse response;
    response.status = status;
    send(response);
  }

  void startStream(const HttpResponse& response) {
    if (++server.streams > limits().maxStreams) {
      --server.streams;
      HttpResponse busy;
      busy.status = 503;
      keepAlive = false;
      return send(busy);
    }
    streaming = true;
    parts = response.stream;
    keepAlive = false;  // the body ends with the connection
    HttpResponse opening = response;
    opening.contentType = "multipart/x-mixed-replace; boundary=" + parts->boundary;
    reply = headText(opening, nullptr);
    stream.expires_after(std::chrono::milliseconds(limits().writeMs));
    net::async_write(stream, net::buffer(reply), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || self->head) return;
      self->lastWrite = std::chrono::steady_clock::now();
      self->nextPart();
    });
  }

  // Bytes written and not yet taken by the viewer (unsent or unacknowledged).
  int queuedBytes() {
    int queued = 0;
    if (ioctl(stream.socket().native_handle(), TIOCOUTQ, &queued) != 0) return 0;
    return queued;
  }

  // Until the previous part has left the kernel, no newer part is taken: a
  // viewer that reads slowly gets the newest part once it has the last, and
  // one that reads nothing for writeMs is closed.
  bool waitForDrain() {
    if (queuedBytes() == 0) return false;
    if (std::chrono::steady_clock::now() - lastWrite > std::chrono::milliseconds(limits().writeMs)) {
      closeNow();
      return true;
    }
    wait.expires_after(std::chrono::milliseconds(limits().streamDrainPollMs));
    wait.async_wait([self = shared_from_this()](beast::error_code) { self->nextPart(); });
    return true;
  }

  // Sends the newest part, or waits for one. A reader slower than the parts
  // come gets the newest when it has taken the last: the ones between are
  // skipped, never queued.
  void nextPart() {
    if (!stream.socket().is_open() || waitForDrain()) return;
    {
      // Listed before asking, so that a part published meanwhile wakes it.
      std::lock_guard<std::mutex> lock(server.waitingMutex);
      if (!registered) {
        server.waiting.push_back(shared_from_this());
        registered = true;
      }
    }
    part = parts->newerPart(shown);
    if (!part) {
      wait.expires_after(std::chrono::milliseconds(limits().streamPollMs));
      wait.async_wait([self = shared_from_this()](beast::error_code) { self->nextPart(); });
      return;
    }
    partHead = "--" + parts->boundary + "\r\nContent-Type: " + parts->partType +
               "\r\nContent-Length: " + std::to_string(part->size()) + "\r\n\r\n";
    const std::array<net::const_buffer, 3> pieces = {net::buffer(partHead), net::buffer(*part),
                                                     net::buffer("\r\n", 2)};
    stream.expires_after(std::chrono::milliseconds(limits().writeMs));
    net::async_write(stream, pieces, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->lastWrite = std::chrono::steady_clock::now();
      self->nextPart();
    });
  }
};

namespace {

// The address holding the most places.
std::map<std::string, std::deque<ConnectionPlace>>::iterator busiestAddress(HttpServer& server) {
  return std::max_element(server.places.begin(), server.places.end(),
                          [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
}

// Gives connection a place, when there is one: on a full server, one taken
// from the oldest connection of the busiest address if that address holds
// more than its share and the newcomer's holds less. False: closed at once.
bool takePlace(HttpServer& server, const std::shared_ptr<HttpConnection>& connection) {
  const HttpLimits& limits = server.settings.limits;
  std::shared_ptr<HttpConnection> displaced;
  {
    std::lock_guard<std::mutex> lock(server.placesMutex);
    const auto found = server.places.find(connection->address);
    const int own = found == server.places.end() ? 0 : static_cast<int>(found->second.size());
    if (server.placesHeld >= limits.maxConnections) {
      if (own >= limits.connectionsPerAddress || server.places.empty()) return false;
      const auto busiest = busiestAddress(server);
      if (static_cast<int>(busiest->second.size()) <= limits.connectionsPerAddress) return false;
      ConnectionPlace oldest = busiest->second.front();
      busiest->second.pop_front();
      if (busiest->second.empty()) server.places.erase(busiest);
      oldest.connection->placed = false;
      --server.placesHeld;
      displaced = oldest.handle.lock();
    }
    server.places[connection->address].push_back(ConnectionPlace{connection.get(), connection});
    connection->placed = true;
    ++server.placesHeld;
  }
  if (displaced) net::post(displaced->stream.get_executor(), [displaced] { displaced->closeNow(); });
  return true;
}

void leavePlace(HttpServer& server, HttpConnection* connection) {
  std::lock_guard<std::mutex> lock(server.placesMutex);
  if (!connection->placed) return;
  const auto found = server.places.find(connection->address);
  if (found == server.places.end()) return;
  std::deque<ConnectionPlace>& held = found->second;
  held.erase(std::remove_if(held.begin(), held.end(),
                            [connection](const ConnectionPlace& place) { return place.connection == connection; }),
             held.end());
  if (held.empty()) server.places.erase(found);
  connection->placed = false;
  --server.placesHeld;
}

}  // namespace

HttpConnection::~HttpConnection() {
  leavePlace(server, this);
  if (streaming) --server.streams;
}

namespace {

void acceptNext(HttpServer& server) {
  server.acceptor.async_accept(net::make_strand(server.io), [&server](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (ec) {
      server.acceptPause.expires_after(acceptRetry);
      server.acceptPause.async_wait([&server](beast::error_code waitError) {
        if (!waitError) acceptNext(server);
      });
      return;
    }
    // Beyond the cap a connection is closed as it comes, unless its address
    // is owed a place (takePlace).
    beast::error_code peerError;
    const std::string address = socket.remote_endpoint(peerError).address().to_string();
    const auto connection = std::make_shared<HttpConnection>(server, std::move(socket));
    connection->address = address;
    if (!peerError && takePlace(server, connection)) connection->readRequest();
    acceptNext(server);
  });
}

bool listenOn(HttpServer& server, std::string& problem) {
  beast::error_code ec;
  tcp::resolver resolver(server.io);
  const auto endpoints = resolver.resolve(server.settings.address, std::to_string(server.settings.port),
                                          tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) {
    problem = ec.message();
    return false;
  }
  for (const auto& entry : endpoints) {
    tcp::acceptor& acceptor = server.acceptor;
    beast::error_code failed;
    acceptor.open(entry.endpoint().protocol(), failed);
    // Only SO_REUSEADDR: a restart finds the port free at once, and no
    // second server (SO_REUSEPORT) can share it and take its connections.
    if (!failed) acceptor.set_option(net::socket_base::reuse_address(true), failed);
    // The connections take these from the listening socket: what a client
    // leaves unread, or sends ahead, stays small in the kernel.
    const int bufferBytes = server.settings.limits.socketBufferBytes;
    if (!failed && bufferBytes > 0) acceptor.set_option(net::socket_base::send_buffer_size(bufferBytes), failed);
    if (!failed && bufferBytes > 0) acceptor.set_option(net::socket_base::receive_buffer_size(bufferBytes), failed);
    if (!failed) acceptor.bind(entry.endpoint(), failed);
    // The longest queue the system allows: a burst of connections waits
    // there for its turn, not for the client's SYN retries of a second each.
    if (!failed) acceptor.listen(net::socket_base::max_listen_connections, failed);
    if (!failed) {
      server.port = acceptor.local_endpoint(failed).port();
      if (!failed) return true;
    }
    problem = failed.message();
    beast::error_code ignored;
    acceptor.close(ignored);
  }
  if (problem.empty()) problem = "no address";
  return false;
}

}  // namespace

std::size_t paramCount(const HttpRequest& request, const std::string& name) {
  return queryFieldCount(request.params, name);
}

bool hasParam(const HttpRequest& request, const std::string& name) { return paramCount(request, name) > 0; }

std::string paramValue(const HttpRequest& request, const std::string& name) {
  return queryFieldValue(request.params, name);
}

void HttpServerDeleter::operator()(HttpServer* server) const {
  stopHttpServer(*server);
  delete server;
}

HttpServerHandle startHttpServer(const HttpServerSettings& settings, std::string& problem) {
  HttpServerHandle server(new HttpServer);
  server->settings = settings;
  if (!listenOn(*server, problem)) {
    server->stopped = true;
    return nullptr;
  }
  acceptNext(*server);
  const int threads = settings.limits.threads > 0 ? settings.limits.threads : 1;
  for (int i = 0; i < threads; ++i) server->threads.emplace_back([&io = server->io] { io.run(); });
  return server;
}

int httpServerPort(const HttpServer& server) { return server.port; }

void wakeHttpStreams(HttpServer& server) {
  std::vector<std::weak_ptr<HttpConnection>> woken;
  {
    std::lock_guard<std::mutex> lock(server.waitingMutex);
    woken.swap(server.waiting);
    for (const auto& entry : woken) {
      if (const auto connection = entry.lock()) connection->registered = false;
    }
  }
  for (const auto& entry : woken) {
    if (const auto connection = entry.lock()) {
      net::post(connection->stream.get_executor(), [connection] { connection->wait.cancel(); });
    }
  }
}

void stopHttpServer(HttpServer& server) {
  if (server.stopped) return;
  server.stopped = true;
  // The threads return once the handlers running now are done; the
  // connections go with the io_context's pending work when it is freed.
  server.io.stop();
  for (std::thread& thread : server.threads) thread.join();
  server.threads.clear();
}
