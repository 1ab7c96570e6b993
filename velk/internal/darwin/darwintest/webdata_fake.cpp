/*
 * Fakes WebKit's website data store, its HTTP cookie store and NSHTTPCookie by registering
 * handlers on the runtime of a FakeAppKit. Every handler reaches the single live state through ws,
 * which the constructor sets before install registers anything. Cookie store requests do not
 * answer right away: each one keeps its completion block and posts a job to a JobThread, and the
 * job changes the stored cookie list, calls the block and drops it. Tests seed cookies with Add,
 * call Settle to wait for the posted jobs, then read Cookies, Headers and Requests. One-shot
 * switches change how the next parse, or the next build from properties, turns out.
 */
#include "velk/internal/darwin/darwintest/webdata_fake.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "velk/internal/darwin/darwintest/fake_objects.h"
#include "velk/internal/darwin/darwintest/job_thread.h"
#include "velk/internal/objc/blocks.h"

namespace velk::darwin::darwintest {

using fakeobjects::msg;
using objc::objctest::FakeRuntime;
using objc::objctest::Words;
using Cookie = FakeWebsiteData::Cookie;

// Handlers reach this state through ws from the store's thread as well as from the test's thread.
// They hold mu only while they read or write the maps, and let it go before they call the runtime
// or a block.
struct FakeWebsiteData::state {
  mutable std::mutex mu;
  int requests = 0;
  // Emplaced only after install, and reset first in the destructor, so no posted job can run
  // without ws.
  std::optional<JobThread> jobs;  // started once the fake is installed, ended first

  Class dataClass = 0, cookieStoreClass = 0, cookieClass = 0, propsClass = 0, dateClass = 0, setClass = 0,
        dictClass = 0, arrayClass = 0;
  Handle dataStore = 0, cookieStore = 0, distantPast = 0;
  // Each handle here owns one reference. A replace or a removal releases that reference outside
  // the lock.
  std::vector<Handle> stored;  // the store's cookies, retained
  // Property-list objects are kept in this same map, so cookieOf can read a cookie and its
  // properties alike.
  std::map<Handle, Cookie> cookies;  // every cookie object and property list made
  std::map<Handle, double> dates;
  std::map<Handle, std::set<std::string>> sets;
  std::map<Handle, std::string> headerFields;  // dictionary: its Set-Cookie text
  bool otherData = true, failProps = false;
  // Read and put back to 1 by each parse, so NextParseGives affects only the next parse.
  int parseCount = 1;
  std::vector<std::string> headers;
};

namespace {

// Set by the constructor and cleared by the destructor. Each handler uses it, so only one
// FakeWebsiteData can be live at a time.
FakeWebsiteData::state* ws = nullptr;
FakeRuntime& rtf() { return FakeRuntime::Current(); }
std::string text(Handle h) { return FakeAppKit::Current().Text(h); }

// Runs `job` on the store's thread, inside a pool, with the block kept.
void later(std::function<void()> job) {
  {
    std::lock_guard lock(ws->mu);
    // The count goes up as the job is posted, not when it runs, so Requests includes jobs that
    // Settle has not drained yet.
    ws->requests++;
  }
  ws->jobs->Post(std::move(job));
}

// The object is created before mu is taken, then its fields are filed under its handle. The caller
// owns the reference that NewObject returns.
Handle newCookie(const FakeWebsiteData::Cookie& c, Class cls) {
  Handle h = rtf().NewObject(cls, "NSHTTPCookie");
  std::lock_guard lock(ws->mu);
  ws->cookies[h] = c;
  return h;
}

// Uses operator[], so an unknown handle reads as a default Cookie and is added to the map.
FakeWebsiteData::Cookie cookieOf(Handle h) {
  std::lock_guard lock(ws->mu);
  return ws->cookies[h];
}

// "Mon, 02 Jan 2006 15:04:05 GMT" as seconds since 1970; none otherwise.
std::optional<double> parseDate(const std::string& s) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char day_name[4] = {}, month[4] = {};
  int d = 0, y = 0, hh = 0, mm = 0, ss = 0;
  // All seven fields must scan. The weekday is read but never checked. Example: "Thu, 01 Jan 1970
  // 00:00:10 GMT" scans as day 1, "Jan", 1970, 0:00:10.
  if (std::sscanf(s.c_str(), "%3s, %d %3s %d %d:%d:%d GMT", day_name, &d, month, &y, &hh, &mm, &ss) != 7)
    return std::nullopt;
  // A month outside the twelve names gives nullopt.
  for (unsigned m = 0; m < 12; m++) {
    if (std::string(month) != months[m]) continue;
    using namespace std::chrono;
    const sys_days days{year{y} / std::chrono::month{m + 1} / day{static_cast<unsigned>(d)}};
    // For the example above, sys_days is 0 days, so the result is 0 * 86400 + 0 + 0 + 10 = 10
    // seconds.
    return static_cast<double>(days.time_since_epoch().count()) * 86400 + hh * 3600 + mm * 60 + ss;
  }
  return std::nullopt;
}

// Builds a Cookie from one Set-Cookie header. The first part gives the name and the value, and
// later parts set the attributes it knows by their exact spelling. Any other attribute is ignored.
FakeWebsiteData::Cookie parseHeader(const std::string& header, const std::string& url) {
  FakeWebsiteData::Cookie c;
  std::string host = url.substr(url.find("://") + 3);
  host = host.substr(0, host.find('/'));
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  c.Domain = host;
  // The cookie counts as a session cookie until an Expires date parses.
  c.SessionOnly = true;
  bool first = true;
  // Parts are split on "; ". A part with no '=' has the whole part as its key and an empty value.
  // Example: "a=b; Path=/; Secure" gives Name "a", Value "b", Path "/", Secure.
  for (std::string_view part : base::Split(header, "; ")) {
    auto eq = part.find('=');
    std::string key(part.substr(0, eq)), value(eq == std::string_view::npos ? "" : part.substr(eq + 1));
    if (first) {
      c.Name = key, c.Value = value, first = false;
    } else if (key == "Path") {
      c.Path = value;
    } else if (key == "SameSite") {
      c.SameSite = base::ToLower(value);
    } else if (key == "Domain") {
      c.Domain = base::ToLower(value);
    } else if (key == "Expires") {
      // A date that does not parse leaves Expires empty, which also makes the cookie session-only
      // again.
      c.Expires = parseDate(value);
      c.SessionOnly = !c.Expires;
    } else if (key == "Secure") {
      c.Secure = true;
    } else if (key == "HttpOnly") {
      c.HTTPOnly = true;
    }
  }
  return c;
}

Handle autoreleased(Handle h) { return fakeobjects::autoreleased(h); }

// Returns a mutable array holding the handles in the order given.
Handle arrayOf(const std::vector<Handle>& items) {
  Handle a = msg(ws->arrayClass, "arrayWithCapacity:", items.size());
  for (Handle h : items) msg(a, "addObject:", h);
  return a;
}

// Registers the classes, then creates one data store, one cookie store and one distantPast object,
// which the class methods hand back every time they are asked.
void install(FakeAppKit& f, FakeWebsiteData::state& s) {
  FakeRuntime& rt = f.Runtime;
  Class object = rt.AddClass("NSObject");
  s.dataClass = rt.AddClass("WKWebsiteDataStore", object);
  s.cookieStoreClass = rt.AddClass("WKHTTPCookieStore", object);
  s.cookieClass = rt.AddClass("NSHTTPCookie", object);
  s.propsClass = rt.AddClass("__NSCookieProperties", object);
  s.dateClass = rt.AddClass("__NSCookieDate", object);
  s.setClass = rt.AddClass("NSSet", object);
  s.dictClass = rt.AddClass("NSDictionary", object);
  s.arrayClass = rt.AddClass("NSMutableArray", object);
  s.dataStore = rt.NewObject(s.dataClass, "defaultDataStore");
  s.cookieStore = rt.NewObject(s.cookieStoreClass, "httpCookieStore");
  s.distantPast = rt.NewObject(rt.AddClass("NSDate", object), "distantPast");

  rt.On(s.dataClass, "defaultDataStore", [](Handle, const Words&) -> uintptr_t { return ws->dataStore; });
  rt.On(s.dataClass, "httpCookieStore", [](Handle, const Words&) -> uintptr_t { return ws->cookieStore; });
  rt.On(rt.AddClass("NSDate", object), "distantPast", [](Handle, const Words&) -> uintptr_t {
    return ws->distantPast;
  });
  // Sets are autoreleased objects whose members are kept by name, so later handlers can look up
  // which data types were passed in.
  auto makeSet = [](std::set<std::string> items) {
    Handle h = autoreleased(rtf().NewObject(ws->setClass, "NSSet"));
    std::lock_guard lock(ws->mu);
    ws->sets[h] = std::move(items);
    return h;
  };
  rt.On(s.setClass, "setWithObject:", [makeSet](Handle, const Words& w) -> uintptr_t {
    return makeSet({text(w[0])});
  });
  rt.On(s.dataClass, "allWebsiteDataTypes", [makeSet](Handle, const Words&) -> uintptr_t {
    return makeSet({"WKWebsiteDataTypeCookies", "WKWebsiteDataTypeLocalStorage", "WKWebsiteDataTypeDiskCache"});
  });
  // w[0] is the set of types, w[1] the date and w[2] the completion block. Any date other than
  // distantPast fails the test. The block is kept before this returns because it runs later, on
  // the store's thread.
  rt.On(s.dataClass, "removeDataOfTypes:modifiedSince:completionHandler:", [](Handle, const Words& w) -> uintptr_t {
    std::set<std::string> types;
    {
      std::lock_guard lock(ws->mu);
      types = ws->sets[w[0]];
      if (w[1] != ws->distantPast) ADD_FAILURE() << "darwintest: website data removed since another date";
    }
    Handle block = rtf().KeepBlock(w[2]);
    later([types, block] {
      std::vector<Handle> gone;
      {
        std::lock_guard lock(ws->mu);
        // Removing cookies moves the whole list out under the lock and releases each cookie
        // afterwards. Local storage clears the otherData flag. The disk cache type changes nothing
        // here.
        if (types.contains("WKWebsiteDataTypeCookies")) gone.swap(ws->stored);
        if (types.contains("WKWebsiteDataTypeLocalStorage")) ws->otherData = false;
      }
      for (Handle h : gone) fakeobjects::releaseObj(h);
      objc::CallBlock<void>(block);
      rtf().DropBlock(block);
    });
    return 0;
  });

  // The job takes a copy of the list at the moment it runs, not at the moment of the request, and
  // passes it to the block as an array.
  rt.On(s.cookieStoreClass, "getAllCookies:", [](Handle, const Words& w) -> uintptr_t {
    Handle block = rtf().KeepBlock(w[0]);
    later([block] {
      std::vector<Handle> items;
      {
        std::lock_guard lock(ws->mu);
        items = ws->stored;
      }
      objc::CallBlock<void, Handle>(block, arrayOf(items));
      rtf().DropBlock(block);
    });
    return 0;
  });
  rt.On(s.cookieStoreClass, "setCookie:completionHandler:", [](Handle, const Words& w) -> uintptr_t {
    Handle cookie = w[0];
    // Retained now, so the cookie is still alive when the posted job runs. That retain becomes the
    // store's own reference.
    fakeobjects::retainObj(cookie);
    Handle block = rtf().KeepBlock(w[1]);
    later([cookie, block] {
      const FakeWebsiteData::Cookie c = cookieOf(cookie);
      Handle replaced = 0;
      {
        std::lock_guard lock(ws->mu);
        // A stored cookie with the same Name, Domain and Path is swapped out in place, so the list
        // keeps its order. Example: storing a=2 for example.com and "/" over a=1 replaces a=1 at
        // its index. Any other cookie is added at the end.
        auto it = std::ranges::find_if(ws->stored, [&](Handle h) {
          const auto& o = ws->cookies[h];
          return o.Name == c.Name && o.Domain == c.Domain && o.Path == c.Path;
        });
        if (it != ws->stored.end()) replaced = std::exchange(*it, cookie);
        else ws->stored.push_back(cookie);
      }
      fakeobjects::releaseObj(replaced);
      objc::CallBlock<void>(block);
      rtf().DropBlock(block);
    });
    return 0;
  });
  rt.On(s.cookieStoreClass, "deleteCookie:completionHandler:", [](Handle, const Words& w) -> uintptr_t {
    Handle cookie = w[0];
    Handle block = rtf().KeepBlock(w[1]);
    later([cookie, block] {
      bool found;
      {
        std::lock_guard lock(ws->mu);
        // A cookie is found by handle only. An equal cookie held in a different object is not
        // removed, and the store's reference is released only for a handle that was found.
        found = std::erase(ws->stored, cookie) != 0;
      }
      if (found) fakeobjects::releaseObj(cookie);
      objc::CallBlock<void>(block);
      rtf().DropBlock(block);
    });
    return 0;
  });

  // Builds one getter per string field, which returns a new string made from the current fields of
  // the receiving cookie.
  auto str = [](auto field) {
    return [field](Handle self, const Words&) -> uintptr_t {
      return FakeAppKit::Current().NewString(field(cookieOf(self)));
    };
  };
  rt.On(s.cookieClass, "name", str([](const Cookie& c) { return c.Name; }));
  rt.On(s.cookieClass, "value", str([](const Cookie& c) { return c.Value; }));
  rt.On(s.cookieClass, "domain", str([](const Cookie& c) { return c.Domain; }));
  rt.On(s.cookieClass, "path", str([](const Cookie& c) { return c.Path; }));
  rt.On(s.cookieClass, "sameSitePolicy", [](Handle self, const Words&) -> uintptr_t {
    std::string p = cookieOf(self).SameSite;
    // An empty policy answers nil.
    return p.empty() ? 0 : FakeAppKit::Current().NewString(p);
  });
  rt.On(s.cookieClass, "isSecure", [](Handle self, const Words&) -> uintptr_t { return cookieOf(self).Secure; });
  rt.On(s.cookieClass, "isHTTPOnly", [](Handle self, const Words&) -> uintptr_t { return cookieOf(self).HTTPOnly; });
  rt.On(s.cookieClass, "isSessionOnly", [](Handle self, const Words&) -> uintptr_t {
    return cookieOf(self).SessionOnly;
  });
  // A cookie without an expiry answers nil. Otherwise the answer is an autoreleased date object
  // whose seconds go into dates, where timeIntervalSince1970 reads them.
  rt.On(s.cookieClass, "expiresDate", [](Handle self, const Words&) -> uintptr_t {
    auto e = cookieOf(self).Expires;
    if (!e) return 0;
    Handle d = autoreleased(rtf().NewObject(ws->dateClass, "NSDate"));
    std::lock_guard lock(ws->mu);
    ws->dates[d] = *e;
    return d;
  });
  rt.OnTyped<double(Handle)>(s.dateClass, "timeIntervalSince1970", [](Handle self) {
    std::lock_guard lock(ws->mu);
    return ws->dates[self];
  });
  // Only a value stored under the "Set-Cookie" key is kept. Dictionaries with any other key read
  // later as an empty header.
  rt.On(s.dictClass, "dictionaryWithObject:forKey:", [](Handle, const Words& w) -> uintptr_t {
    Handle d = autoreleased(rtf().NewObject(ws->dictClass, "NSDictionary"));
    std::string key = text(w[1]), value = text(w[0]);
    std::lock_guard lock(ws->mu);
    if (key == "Set-Cookie") ws->headerFields[d] = value;
    return d;
  });
  // Each parse logs "<url> <header>" to headers and uses up parseCount. With NextParseGives(2),
  // one header gives two cookies with the same fields, and the parse after that gives one again.
  rt.On(s.cookieClass, "cookiesWithResponseHeaderFields:forURL:", [](Handle, const Words& w) -> uintptr_t {
    std::string url = text(msg(w[1], "absoluteString")), header;
    int n;
    {
      std::lock_guard lock(ws->mu);
      header = ws->headerFields[w[0]];
      ws->headers.push_back(url + " " + header);
      n = std::exchange(ws->parseCount, 1);
    }
    std::vector<Handle> made;
    for (int i = 0; i < n; i++) made.push_back(autoreleased(newCookie(parseHeader(header, url), ws->cookieClass)));
    return arrayOf(made);
  });
  // The properties are a separate object of the properties class, holding a copy of the cookie's
  // fields. Later edits to it do not touch the cookie.
  rt.On(s.cookieClass, "properties", [](Handle self, const Words&) -> uintptr_t {
    return autoreleased(newCookie(cookieOf(self), ws->propsClass));
  });
  rt.On(s.propsClass, "mutableCopy", [](Handle self, const Words&) -> uintptr_t {
    // Not autoreleased, so the caller owns the copy and must release it.
    return newCookie(cookieOf(self), ws->propsClass);  // the caller's
  });
  // Only the "Name" and "Value" keys change the copy. Other keys are ignored.
  rt.On(s.propsClass, "setObject:forKey:", [](Handle self, const Words& w) -> uintptr_t {
    std::string key = text(w[1]), value = text(w[0]);
    std::lock_guard lock(ws->mu);
    if (key == "Name") ws->cookies[self].Name = value;
    if (key == "Value") ws->cookies[self].Value = value;
    return 0;
  });
  rt.On(s.cookieClass, "cookieWithProperties:", [](Handle, const Words& w) -> uintptr_t {
    {
      std::lock_guard lock(ws->mu);
      // A pending FailNextProperties makes this one call answer nil and then clears itself.
      if (std::exchange(ws->failProps, false)) return 0;
    }
    return autoreleased(newCookie(cookieOf(w[0]), ws->cookieClass));
  });
}

}  // namespace

// ws is set before install because the handlers reach the state through it. The job thread is
// started last.
FakeWebsiteData::FakeWebsiteData(FakeAppKit& f) : s_(std::make_unique<state>()) {
  ws = s_.get();
  install(f, *s_);
  s_->jobs.emplace();
}

FakeWebsiteData::~FakeWebsiteData() {
  // The thread is stopped before ws is cleared, so no job that is still running can read a null
  // ws.
  s_->jobs.reset();
  ws = nullptr;
}

void FakeWebsiteData::Add(const Cookie& c) {
  // The store takes the reference that newCookie returns, just as a stored setCookie: does.
  Handle h = newCookie(c, s_->cookieClass);
  std::lock_guard lock(s_->mu);
  s_->stored.push_back(h);
}

std::vector<FakeWebsiteData::Cookie> FakeWebsiteData::Cookies() const {
  std::lock_guard lock(s_->mu);
  std::vector<Cookie> out;
  // at() throws for a handle that has no entry. Every handle in stored was made by newCookie, so
  // each one has an entry.
  for (Handle h : s_->stored) out.push_back(s_->cookies.at(h));
  return out;
}

void FakeWebsiteData::SetOtherData(bool present) {
  std::lock_guard lock(s_->mu);
  s_->otherData = present;
}

bool FakeWebsiteData::OtherData() const {
  std::lock_guard lock(s_->mu);
  return s_->otherData;
}

// With the selector removed, the data store no longer answers httpCookieStore.
void FakeWebsiteData::RemoveCookieAPI() { rtf().Off(s_->dataClass, "httpCookieStore"); }

void FakeWebsiteData::RemoveSameSite() { rtf().Off(s_->cookieClass, "sameSitePolicy"); }

void FakeWebsiteData::NextParseGives(int n) {
  std::lock_guard lock(s_->mu);
  s_->parseCount = n;
}

void FakeWebsiteData::FailNextProperties() {
  std::lock_guard lock(s_->mu);
  s_->failProps = true;
}

std::vector<std::string> FakeWebsiteData::Headers() const {
  std::lock_guard lock(s_->mu);
  return s_->headers;
}

// Waits for the jobs posted so far, so block calls and changes to the store can be seen once this
// returns.
void FakeWebsiteData::Settle() { s_->jobs->Drain(); }

int FakeWebsiteData::Requests() const {
  std::lock_guard lock(s_->mu);
  return s_->requests;
}

}  // namespace velk::darwin::darwintest
