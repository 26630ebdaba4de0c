// A small HTTP/1.1 server that bounds what any client can cost, before and
// after a page's own checks: each request's header (bytes and lines), its
// body, and its time from the first byte to the last; an idle keep-alive
// connection's time; the connections and streams open at once. Idle and
// slow connections cost no thread: all I/O is asynchronous on a few threads.
// Routes are plain functions that fill a response record, or start a stream
// of pictures that replace each other (multipart/x-mixed-replace) for which
// a slow reader skips pictures rather than buffering them.
//
// Requests are answered in order on each connection (pipelining); Range is
// ignored (a 200 with the whole body); HEAD is answered as GET without the
// body; an absolute-form target (http://host/path) is routed by its path;
// "Expect: 100-continue" gets its 100 before the body is read. A route miss
// is a 404 with an empty body; a refusal by the guard closes the
// connection after its answer.
//
// What a client may hold: a full server gives a newcomer from an address
// holding fewer than connectionsPerAddress connections the place of the
// oldest connection of the address holding the most, so one address cannot
// lock the others out; each connection's kernel buffers are kept to
// socketBufferBytes each way, so replies nobody reads pin little memory and
// their writes time out (writeMs) and close the connection; and a stream's
// next part waits until the previous one has left the kernel, so a slow
// viewer gets recent pictures, fewer of them.
#ifndef HUEPILOT_HTTP_SERVER_H
#define HUEPILOT_HTTP_SERVER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/serve_address.h"
#include "track/window_query.h"

using HttpFields = QueryFields;

// One request as the routes see it.
struct HttpRequest {
  std::string method;  // "GET", "POST", ... (HEAD is routed as GET)
  std::string path;    // the target up to '?', as sent
  HttpFields params;   // the query's name=value pairs, decoded (%XX, '+'), in order
  std::string body;    // at most HttpLimits::bodyBytes
};

// A query's name=value pairs, decoded (%XX, '+'), in order; a piece
// without '=' is a name with an empty value, empty pieces are skipped.
HttpFields queryParams(const std::string& query);

// How many times name is among the query's parameters.
std::size_t paramCount(const HttpRequest& request, const std::string& name);
bool hasParam(const HttpRequest& request, const std::string& name);
// The first value of name, or "" when absent.
std::string paramValue(const HttpRequest& request, const std::string& name);

// A stream of parts replacing each other, sent as they come and for as long
// as the viewer reads; the response has no length and ends with the
// connection. Each part goes out as
//   --boundary\r\nContent-Type: partType\r\nContent-Length: N\r\n\r\n<N bytes>\r\n
struct HttpStream {
  std::string boundary;
  std::string partType;
  // The newest part when its number differs from shown (which it then
  // updates), else null. Called on an I/O thread: it must not block. The
  // server asks again when wakeHttpStreams is called, and at least every
  // HttpLimits::streamPollMs.
  std::function<std::shared_ptr<const std::string>(std::uint64_t& shown)> newerPart;
};

struct HttpResponse {
  int status = 200;
  std::string contentType;  // empty: no Content-Type
  std::string body;
  HttpFields headers;       // beside the server's default headers
  std::shared_ptr<const HttpStream> stream;  // set: a stream instead of body
};

// A route's handler: reads the request, fills the response (status 200
// unless it says otherwise). Runs on an I/O thread, so it must be short and
// must not block; an exception it lets out is a 500.
using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

struct HttpRoute {
  std::string method;  // "GET" or "POST"
  std::string path;    // matched exactly
  HttpHandler handler;
};

struct HttpLimits {
  std::size_t headerBytes = 8192;  // request line and header lines: 431 beyond
  std::size_t headerLines = 64;    // header lines: 431 beyond
  std::size_t bodyBytes = 4096;    // 413 beyond
  int requestMs = 10000;           // from a request's first byte to its last: closed
  int idleMs = 5000;               // a connection with no request begun: closed
  int writeMs = 3000;              // to take a response, or one part of a stream
  int maxConnections = 512;        // the excess is closed at once, but see connectionsPerAddress
  int connectionsPerAddress = 32;  // on a full server, what an address keeps when another needs a place
  int socketBufferBytes = 65536;   // each connection's kernel send and receive buffer (SO_SNDBUF, SO_RCVBUF)
  int maxStreams = 24;             // the excess gets a 503 and is closed
  int streamPollMs = 500;
  int streamDrainPollMs = 10;      // a stream's look at whether its previous part left the kernel
  int threads = 2;                 // I/O threads, which also run the handlers
};

struct HttpServerSettings {
  std::string address = defaultServeAddress;  // a numeric IPv4 or IPv6 address, or a host name
  int port = 0;                       // 0: a free port of the system's choice
  HttpLimits limits;
  HttpFields defaultHeaders;  // on every response, refusals included
  // Runs on every request before routing: true when it answered it (as a
  // refusal), so that no route runs.
  std::function<bool(const HttpRequest&, HttpResponse&)> guard;
  std::vector<HttpRoute> routes;
};

// The running server: its listening socket, connections and threads.
struct HttpServer;
// Stops the server and frees it; see stopHttpServer.
struct HttpServerDeleter {
  void operator()(HttpServer* server) const;
};
using HttpServerHandle = std::unique_ptr<HttpServer, HttpServerDeleter>;

// Listens on the settings' address and port (SO_REUSEADDR only, so that no
// second server can share the port) and serves on its own threads. Null,
// with problem saying why, when the address cannot be bound.
HttpServerHandle startHttpServer(const HttpServerSettings& settings, std::string& problem);
// The port it listens on (the system's choice for port 0).
int httpServerPort(const HttpServer& server);
// Tells every stream to ask for a newer part now. Any thread may call it
// while the server lives.
void wakeHttpStreams(HttpServer& server);
// Closes the listening socket and every connection, and joins the threads:
// it takes no longer than the longest handler, whatever the clients do.
void stopHttpServer(HttpServer& server);

#endif
