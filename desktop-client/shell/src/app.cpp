#include "yarvo_shell/app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sodium.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "builtins.hpp"
#include "yarvo_core/fatal.hpp"
#include "yarvo_core/secret.hpp"
#include "yarvo_shell/names.hpp"
#include "yarvo_shell/serving.hpp"

namespace yarvo_shell {
namespace {

// ---- GTK and WebKit callbacks ------------------------------------------------------------------------------

// The body goes to WebKit in a buffer of ours, wiped when WebKit lets it go: a call's answer may carry what the
// page shows of the vault.
void finish(WebKitURISchemeRequest* request, Served served) {
  auto* body = new std::string(std::move(served.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      +[](gpointer held) {
        auto* text = static_cast<std::string*>(held);
        sodium_memzero(text->data(), text->size());
        delete text;
      },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream,
                                                                     static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), nullptr);
  // The Content-Type goes into the headers: once headers are set, WebKit takes the type from them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served.content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", served.policy.c_str());
  if (!served.allowed_origin.empty())
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", served.allowed_origin.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A request of another host of the scheme is answered as a key that the table does not hold.
  finish(request, serve(impl->context, is_local_page(uri) ? webkit_uri_scheme_request_get_path(request) : ""));
}

// The whole body of a request; the buffers it outgrows on the way are wiped, as it is a call's text.
yarvo_core::SecretBytes read_body(WebKitURISchemeRequest* request) {
  yarvo_core::SecretBytes body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  constexpr std::size_t chunk = 64 * 1024;
  for (;;) {
    const std::size_t had = body.size();
    body.resize(had + chunk);
    const gssize got = g_input_stream_read(stream, body.data() + had, chunk, nullptr, nullptr);
    body.resize(had + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got <= 0) break;
  }
  g_object_unref(stream);
  return body;
}

// A call of the relay held until it is answered: the request is kept while its command runs, however long
// that takes, and finished once. WebKit takes a request finished after its view or window has gone, and drops it.
struct HeldCall {
  WebKitURISchemeRequest* request;
  explicit HeldCall(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  HeldCall(const HeldCall&) = delete;
  HeldCall& operator=(const HeldCall&) = delete;
  ~HeldCall() { g_object_unref(request); }
};

// The IPC endpoint. A request that is no call of the relay (see is_relay_call) is refused with 403 and runs
// nothing; a call is queued for its window, and its answer, given now or later, finishes the request.
void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  WindowRec* window = impl->window_of(webkit_uri_scheme_request_get_web_view(request));
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  auto header = [headers](std::string_view name) -> std::string_view {
    const char* value = headers != nullptr ? soup_message_headers_get_one(headers, std::string(name).c_str()) : nullptr;
    return value != nullptr ? value : "";
  };
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  IpcRequest seen{method != nullptr ? method : "", webkit_uri_scheme_request_get_uri(request), header("Origin"),
                  header(names::ipc_token_header), window != nullptr};
  if (!is_relay_call(seen, impl->relay_token)) return finish(request, ipc_answer(impl->context, 403, "forbidden"));

  yarvo_core::SecretBytes body = read_body(request);
  std::string message(reinterpret_cast<const char*>(body.data()), body.size());
  auto held = std::make_shared<HeldCall>(request);
  auto responder = std::make_shared<Responder>(
      [held, impl](std::string envelope) {
        finish(held->request, ipc_answer(impl->context, 200, std::move(envelope)));
        impl->call_finished();
      },
      "");
  impl->enqueue(*window, std::move(message), std::move(responder));
}

gboolean run_job(gpointer data) {
  auto* job = static_cast<std::function<void()>*>(data);
  try {
    (*job)();
  } catch (...) {
    // A job's failure stays with the job.
  }
  return G_SOURCE_REMOVE;
}

void drop_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// The window shows the one page that the shell loads into it, and that load is the only navigation admitted.
// Every later one is refused, whatever it targets: a decision does not say which frame navigates, so this is
// what keeps every frame out of the page (it has none), and the page itself never navigates.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* window = static_cast<WindowRec*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (window->awaited_page && uri == *window->awaited_page) {
    window->awaited_page.reset();
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// With no frames in the window, a request can come only from its top document, which is the local page.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) && uri != nullptr && is_local_page(uri))
    webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}

// The page uses no menu of WebKit's: in an editable field only the editing items stay, elsewhere none shows.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
  std::vector<WebKitContextMenuItem*> dropped;
  for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: break;
      default: dropped.push_back(item);
    }
  }
  for (WebKitContextMenuItem* item : dropped) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) == 0;
}

// Printing and full screen are refused: the handled signal keeps WebKit from opening its print dialog or
// making the window fill the screen.
gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }
gboolean on_enter_fullscreen(WebKitWebView*, gpointer) { return TRUE; }

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* window = static_cast<WindowRec*>(data);
  window->press = WindowRec::Press{true, event->button, event->x_root, event->y_root, event->time};
  return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  static_cast<WindowRec*>(data)->press.valid = false;
  return FALSE;
}

// A close while the exit is held hides the window; otherwise it goes as usual.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<WindowRec*>(data);
  if (!window->impl->exit_held()) return FALSE;
  window->impl->close_held(*window);
  return TRUE;
}

// Ends the process as `signum`'s default action does, which is what the signal did before its watch.
[[noreturn]] void end_by_signal(int signum) {
  std::signal(signum, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signum);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(signum);
  std::_Exit(128 + signum);
}

// A stopping signal ends the process at once, unless the exit is held: then every window hides, and the
// signal ends the process once the last hold has gone.
gboolean on_stop_signal(gpointer data) {
  auto* stop = static_cast<Application::Impl::Stop*>(data);
  Application::Impl& impl = *stop->impl;
  if (!impl.exit_held()) end_by_signal(stop->signum);
  if (impl.held_signal == 0) impl.held_signal = stop->signum;
  for (auto& w : impl.windows)
    if (w->window != nullptr) impl.close_held(*w);
  return G_SOURCE_CONTINUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<WindowRec*>(data);
  window->window = nullptr;
  window->view = nullptr;
  window->impl->window_gone();
}

std::optional<std::filesystem::path> joined(const char* base, const std::string& identifier) {
  if (base == nullptr || *base == '\0') return std::nullopt;
  return std::filesystem::path(base) / identifier;
}

constexpr const char* unreachable_proxy = "http://255.255.255.255:9";

// Features through which the page would have WebKit connect or look up names before any request: link hints
// (preconnect, DNS prefetch) and the connections opened ahead of a link's navigation.
constexpr const char* network_features[] = {"LinkPreconnect", "LinkDNSPrefetch"};

void turn_off_network_features(WebKitSettings* settings) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    for (std::string_view name : network_features)
      if (name == webkit_feature_get_identifier(feature)) webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(all);
}

std::string page_uri(std::string_view page) { return std::string(names::page_origin) + "/" + std::string(page); }

}  // namespace

// ---- the application ---------------------------------------------------------------------------------------

Application::Impl::~Impl() {
  exit_holds->impl = nullptr;
  closing = true;
  queue.clear();
  for (auto& w : windows) {
    if (w->window != nullptr) {
      GtkWidget* widget = w->window;
      g_signal_handlers_disconnect_by_data(widget, w.get());
      gtk_widget_destroy(widget);
    }
  }
  if (web_context != nullptr) g_object_unref(web_context);
}

void Application::Impl::close_held(WindowRec& window) {
  window.closed = true;
  gtk_widget_hide(window.window);
}

void Application::Impl::exit_released() {
  if (held_signal != 0) end_by_signal(held_signal);
  std::vector<GtkWidget*> closed;
  for (auto& w : windows)
    if (w->closed && w->window != nullptr) closed.push_back(w->window);
  for (GtkWidget* widget : closed) gtk_widget_destroy(widget);
}

void Application::Impl::window_gone() {
  for (auto& w : windows)
    if (w->window != nullptr) return;
  if (looping) gtk_main_quit();
}

WindowRec* Application::Impl::window_of(WebKitWebView* view) {
  if (view == nullptr) return nullptr;
  for (auto& w : windows)
    if (w->view == view) return w.get();
  return nullptr;
}

void Application::Impl::enqueue(WindowRec& window, std::string message, std::shared_ptr<Responder> responder) {
  queue.push_back(Queued{&window, std::move(message), std::move(responder)});
  pump();
}

void Application::Impl::pump() {
  if (pumping) return;
  pumping = true;
  while (!busy && !closing && !queue.empty()) {
    Queued next = std::move(queue.front());
    queue.pop_front();
    // A window closed while the exit is held takes no further call: its responder refuses it below.
    if (!next.window->closed) {
      busy = true;
      try {
        dispatch(*next.window, next.message, next.responder);
      } catch (...) {
        // An escaped failure leaves the call to the responder, which refuses it.
      }
    }
    // Unless the handler kept it, the responder goes here and refuses a call left unanswered.
    next.responder.reset();
    // The call's text may hold a secret (an unlock's, say).
    sodium_memzero(next.message.data(), next.message.size());
  }
  pumping = false;
}

void Application::Impl::call_finished() {
  busy = false;
  pump();
}

void Application::Impl::dispatch(WindowRec& window, std::string_view message,
                                 const std::shared_ptr<Responder>& responder) {
  Responder& outer = *responder;
  auto call = parse_call(message);
  if (!call) return outer.reject(call.error());
  std::string name = std::move(call->name);
  outer.name_command(name);
  nlohmann::json args = std::move(call->args);
  const char* uri = window.view != nullptr ? webkit_web_view_get_uri(window.view) : nullptr;
  bool local = uri != nullptr && is_local_page(uri);
  if (!local) return outer.reject(foreign_page_message(name));

  Invoke invoke{name, std::move(args), outer, owner, responder};
  auto builtin = builtins().find(name);
  if (builtin != builtins().end()) {
    if (!context.access.admits(name, window.label, local)) return outer.reject(not_allowed_message(name));
    return builtin->second(window, invoke);
  }
  if (context.access.check_application_commands && !context.access.admits(name, window.label, local))
    return outer.reject(not_allowed_message(name));
  if (!handler || !handler(invoke)) {
    if (!outer.answered()) outer.reject(unknown_command_message(name));
  }
}

Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

std::expected<std::unique_ptr<Application>, std::string> Builder::build(Context context) {
  if (context.identifier.empty()) return std::unexpected("the application has no identifier");
  if (context.windows.empty()) return std::unexpected("the configuration lists no window");
  for (const auto& w : context.windows) {
    if (w.label.empty()) return std::unexpected("a window has no label");
    if (context.files.find("/" + w.page) == nullptr)
      return std::unexpected("the page \"" + w.page + "\" of window \"" + w.label + "\" is not in the file table");
  }
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");

  auto impl = std::make_unique<Application::Impl>();
  impl->context = std::move(context);
  impl->setup = std::move(setup_);
  impl->handler = std::move(handler_);

  const std::string& id = impl->context.identifier;
  auto data_dir = joined(g_get_user_data_dir(), id);
  auto cache_dir = joined(g_get_user_cache_dir(), id);
  // The web view's folders are the user's alone; WebKit itself would create
  // them later, whenever it first writes there, and with the default mode.
  for (const auto& dir : {data_dir, cache_dir}) {
    if (dir) g_mkdir_with_parents(dir->c_str(), 0700);
  }
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory",
                                                                   data_dir ? data_dir->c_str() : nullptr,
                                                                   "base-cache-directory",
                                                                   cache_dir ? cache_dir->c_str() : nullptr, nullptr);
  // The page needs no network: every server request is the native side's. Whatever WebKit would still open
  // on its own goes to a proxy at the limited broadcast address, to which the system makes no TCP connection
  // and sends nothing; names go to the proxy as they are, so none is looked up either.
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(unreachable_proxy, nullptr);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
  impl->web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The page's scheme and the IPC endpoint's: both secure and open to CORS requests, as the page reaches the
  // endpoint, an origin of its own, with a cross-origin fetch. WebKit hands custom schemes to their handlers in
  // this process; no request of theirs goes to the network process or its proxy.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->web_context);
  const std::pair<std::string, WebKitURISchemeRequestCallback> schemes[] = {
      {std::string(names::page_scheme), on_scheme_request}, {std::string(names::ipc_scheme), on_ipc_request}};
  for (const auto& [scheme, handler] : schemes) {
    webkit_web_context_register_uri_scheme(impl->web_context, scheme.c_str(), handler, impl.get(), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  impl->relay_token = relay_token();

  auto app = std::make_unique<Application>(std::move(impl));
  return app;
}

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->owner = this;
  impl_->exit_holds->impl = impl_.get();
}

Application::~Application() = default;

std::expected<void, std::string> Application::start() {
  if (impl_->started) return std::unexpected("the application has already started");
  impl_->started = true;
  const Context& ctx = impl_->context;
  std::string allow = std::string(names::page_origin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  std::string world(names::relay_world);
  // The relay's script with this run's token in place of its placeholder.
  std::string relay(ctx.relay_script), bridge(ctx.bridge_script);
  for (std::size_t at = 0; (at = relay.find(names::relay_token_placeholder, at)) != std::string::npos;
       at += impl_->relay_token.size())
    relay.replace(at, names::relay_token_placeholder.size(), impl_->relay_token);

  for (const WindowConfig& config : ctx.windows) {
    auto rec = std::make_unique<WindowRec>();
    rec->impl = impl_.get();
    rec->label = config.label;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* relay_script = webkit_user_script_new_for_world(relay.c_str(),
                                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                                      world.c_str(), allow_list, nullptr);
    WebKitUserScript* bridge_script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                                             nullptr);
    webkit_user_content_manager_add_script(content, relay_script);
    webkit_user_content_manager_add_script(content, bridge_script);
    webkit_user_script_unref(relay_script);
    webkit_user_script_unref(bridge_script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_fullscreen(settings, FALSE);
    turn_off_network_features(settings);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->web_context,
                                              "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    rec->view = WEBKIT_WEB_VIEW(view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), rec.get());
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
    g_signal_connect(view, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), rec.get());
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), rec.get());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    rec->window = window;
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
    if (config.min_width || config.min_height) {
      GdkGeometry hints{};
      hints.min_width = config.min_width.value_or(0);
      hints.min_height = config.min_height.value_or(0);
      gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (ctx.icon.width > 0 && ctx.icon.rgba.size() == static_cast<std::size_t>(ctx.icon.width * ctx.icon.height * 4)) {
      GBytes* pixels = g_bytes_new_static(ctx.icon.rgba.data(), ctx.icon.rgba.size());
      GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, ctx.icon.width, ctx.icon.height,
                                                  ctx.icon.width * 4);
      gtk_window_set_icon(GTK_WINDOW(window), icon);
      g_object_unref(icon);
      g_bytes_unref(pixels);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), rec.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), rec.get());
    gtk_widget_show_all(window);
    rec->awaited_page = page_uri(config.page);
    webkit_web_view_load_uri(rec->view, rec->awaited_page->c_str());
    impl_->windows.push_back(std::move(rec));
  }
  // The page's calls are taken from the event loop only, so none is handled before the setup step returns.
  if (impl_->setup) return impl_->setup(*this);
  return {};
}

void Application::run() {
  if (auto started = start(); !started) {
    // As on the way out below: stdout flushed, no destructors while other threads may run.
    std::fflush(nullptr);
    yarvo_core::fatal("the setup step failed", started.error());
  }
  // A signal that the process was started ignoring (a background job's SIGINT, say) stays ignored.
  for (Impl::Stop& stop : impl_->stops) {
    struct sigaction was {};
    if (sigaction(stop.signum, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    g_unix_signal_add(stop.signum, on_stop_signal, &stop);
  }
  impl_->looping = true;
  gtk_main();
  // The window has closed: the process ends here, whatever other threads are still doing.
  std::fflush(nullptr);
  std::_Exit(0);
}

void run_on_main_thread(std::function<void()> job) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new std::function<void()>(std::move(job)), drop_job);
}

ExitHold::ExitHold(std::shared_ptr<Count> count) : count_(std::move(count)) { ++count_->holds; }

ExitHold::ExitHold(const ExitHold& other) : count_(other.count_) {
  if (count_) ++count_->holds;
}

ExitHold::~ExitHold() {
  if (!count_ || --count_->holds > 0) return;
  run_on_main_thread([count = std::move(count_)] {
    // A hold taken since is released later, and comes back here then.
    if (count->impl != nullptr && count->holds.load() == 0) count->impl->exit_released();
  });
}

ExitHold Application::hold_exit() { return ExitHold(impl_->exit_holds); }

const Context& Application::context() const { return impl_->context; }

std::optional<std::filesystem::path> Application::app_data_dir() const {
  return joined(g_get_user_config_dir(), impl_->context.identifier);
}

std::optional<std::filesystem::path> Application::app_local_data_dir() const {
  return joined(g_get_user_data_dir(), impl_->context.identifier);
}

GtkWindow* Application::native_window(std::string_view label) const {
  for (const auto& w : impl_->windows)
    if (w->label == label && w->window != nullptr) return GTK_WINDOW(w->window);
  return nullptr;
}

WebKitWebView* Application::native_web_view(std::string_view label) const {
  for (const auto& w : impl_->windows)
    if (w->label == label && w->view != nullptr) return w->view;
  return nullptr;
}

}  // namespace yarvo_shell
