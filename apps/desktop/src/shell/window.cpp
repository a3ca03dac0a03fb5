#include "shell/window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/db/data_dir.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/startup/sequence.hpp"
#include "shell/assets.hpp"
#include "shell/commands.hpp"
#include "shell/desktop.hpp"
#include "shell/navigation.hpp"
#include "shell/page_size.hpp"
#include "shell/restart.hpp"
#include "shell/single_window.hpp"
#include "shell/start_failure.hpp"
#include "shell/transfer.hpp"

namespace kv::shell {

namespace {

constexpr const char* kHandlerName = "kelvarind";
constexpr const char* kPrintHandlerName = "kelvarind_print";
constexpr guint kPrintHintWaitMs = 300;
constexpr const char* kSelfCheckTitle = "kelvarind-selfcheck:";
// Under test, a step of the self-check that goes on: the text is printed, the
// window stays.
constexpr const char* kSelfCheckStepTitle = "kelvarind-selfcheck-step:";
constexpr const char* kClosingText = "Program sedang ditutup";
// A page whose process ended this many times within the span is not loaded
// again by itself.
constexpr int kPageEndsBeforeAsking = 3;
constexpr gint64 kPageEndsSpanUs = 60 * G_USEC_PER_SEC;

// Injected into the app's own top-level page only: the page-side end of the
// command bridge. The per-run token keeps frames of any other origin (which
// share the message handler) out.
constexpr const char* kBridgeScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.kelvarind;
  if (!handler || window.top !== window) return;
  const token = "@TOKEN@";
  const toText = (e) => (typeof e === "string" ? e : String((e && e.message) || e));
  // The shell's answer comes as the reply's message text (see Window::drain_calls); a reply
  // without one is a call the shell never answered.
  const invoke = (name, args) =>
    handler.postMessage(JSON.stringify({ token, name: String(name), args: args ?? {} })).then(
      () => { throw "Program tidak menjawab perintah " + String(name); },
      (e) => {
        const text = toText(e);
        let answer = null;
        try { answer = JSON.parse(text); } catch (_) {}
        if (answer && answer.ok === true) return answer.value;
        if (answer && answer.ok === false) throw answer.error;
        throw text;
      });
  Object.defineProperty(window, "__KELVARIND_IPC__", {
    value: Object.freeze({ invoke }), enumerable: false, configurable: false, writable: false,
  });
})();)JS";

// Injected into the app's own top-level page: a page about to print (the page
// itself or a frame of its own origin, as the report print writes one) first
// sends the shell its style sheets, so the print dialog opens on the paper of
// the page's @page rule. GTK's dialog does not read it.
constexpr const char* kPrintScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.kelvarind_print;
  if (!handler || window.top !== window) return;
  const token = "@TOKEN@";
  const hook = (view) => {
    try {
      if (!view || Object.prototype.hasOwnProperty.call(view, "__kelvarindPrint")) return;
      Object.defineProperty(view, "__kelvarindPrint", { value: true });
      const print = view.print;
      view.print = function () {
        try {
          const styles = Array.from(view.document.querySelectorAll("style"), (s) => s.textContent).join("\n");
          handler.postMessage(JSON.stringify({ token, styles }));
        } catch (e) {}
        return print.apply(view, arguments);
      };
    } catch (e) {}  // a frame of another origin is not the app's to print
  };
  hook(window);
  const frameWindow = Object.getOwnPropertyDescriptor(HTMLIFrameElement.prototype, "contentWindow");
  Object.defineProperty(HTMLIFrameElement.prototype, "contentWindow", {
    configurable: true, enumerable: frameWindow.enumerable,
    get() { const view = frameWindow.get.call(this); hook(view); return view; },
  });
})();)JS";

bool self_check() {
  const char* check = std::getenv("KELVARIND_SELF_CHECK");
  return check != nullptr && *check != '\0';
}

// Under test: once the dialog is on the screen, its title and texts on standard
// output.
void tell_when_shown(GtkWidget* dialog, const char* kind) {
  if (!self_check()) return;
  g_object_set_data(G_OBJECT(dialog), "kelvarind-kind", const_cast<char*>(kind));
  g_signal_connect(dialog, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     gchar* text = nullptr;
                     gchar* secondary = nullptr;
                     if (GTK_IS_MESSAGE_DIALOG(widget)) {
                       g_object_get(widget, "text", &text, "secondary-text", &secondary, nullptr);
                     }
                     json::Value shown = json::Value::object();
                     const char* title = gtk_window_get_title(GTK_WINDOW(widget));
                     shown["title"] = std::string(title ? title : "");
                     shown["text"] = std::string(text ? text : "");
                     shown["secondary"] = std::string(secondary ? secondary : "");
                     g_free(text);
                     g_free(secondary);
                     const auto* kind = static_cast<const char*>(
                         g_object_get_data(G_OBJECT(widget), "kelvarind-kind"));
                     std::printf("%s: %s\n", kind, json::dump(shown).c_str());
                     std::fflush(stdout);
                   }),
                   nullptr);
}

GdkPixbuf* brand_icon() {
  auto asset = find_asset("/kelvarind-brand.png");
  if (!asset || asset->path != "/kelvarind-brand.png") return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(asset->body.data()),
                              asset->body.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader)) {
      icon = gdk_pixbuf_scale_simple(full, 256, 256, GDK_INTERP_BILINEAR);
    }
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

// A message dialog of the program: its title and icon, the heading and the text
// below it.
GtkWidget* program_dialog(GtkWindow* parent, GtkMessageType type, const std::string& heading,
                          const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(
      parent,
      parent != nullptr
          ? static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
          : GTK_DIALOG_MODAL,
      type, GTK_BUTTONS_NONE, "%s", heading.c_str());
  if (!text.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  }
  gtk_window_set_title(GTK_WINDOW(dialog), WindowConfig{}.title);
  if (GdkPixbuf* icon = brand_icon()) {
    gtk_window_set_icon(GTK_WINDOW(dialog), icon);
    g_object_unref(icon);
  }
  return dialog;
}

std::string random_token() {
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", g_random_int());
    token += part;
  }
  return token;
}

// The page's call, waiting for its answer: its text and its reply, held once
// and given back once.
class PendingCall {
 public:
  PendingCall(std::string text, WebKitScriptMessageReply* reply)
      : text_(std::move(text)), reply_(webkit_script_message_reply_ref(reply)) {}
  PendingCall(PendingCall&& other) noexcept
      : text_(std::move(other.text_)), reply_(std::exchange(other.reply_, nullptr)) {}
  PendingCall& operator=(PendingCall&&) = delete;
  PendingCall(const PendingCall&) = delete;
  ~PendingCall() {
    if (reply_ != nullptr) webkit_script_message_reply_unref(reply_);
  }
  const std::string& text() const { return text_; }

  // The answer goes back as the reply's message text, never as a JavaScript
  // value: a value has to be made in WebKit's shared context of the moment of
  // the reply, which WebKit drops after 10 s without messages and makes anew. A
  // value made in the message's context after a longer call (a transfer, a
  // dialog left open) crossed from the old context into the new one, and the
  // window died 10 s later as the new one went. The page's bridge reads the
  // text.
  void answer(const std::string& text) {
    webkit_script_message_reply_return_error_message(reply_, text.c_str());
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
  }

 private:
  std::string text_;
  WebKitScriptMessageReply* reply_;
};

class Window final : public Desktop {
 public:
  explicit Window(const AppContext& context) : context_(context), token_(random_token()) {}

  void build();
  void tell_lost_database();
  void load_page();
  // From now on a second start on this data folder brings the window to the
  // front.
  void answer_second_starts();

  std::optional<std::string> choose_save_path(const std::string& suggested_name,
                                              const std::optional<FileFilter>& filter) override {
    return run_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, "_Simpan", &suggested_name,
                       filter ? &*filter : nullptr);
  }
  std::optional<std::string> choose_open_path(const FileFilter& filter) override {
    return run_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, "_Buka", nullptr, &filter);
  }
  void run_transfer(const std::string& title, TransferProgress& progress,
                    const std::function<void()>& work) override;
  [[noreturn]] void restart() override { restart_program(); }
  // The program is asked to end: a transfer under way is cancelled, calls still
  // waiting are refused, and the loop ends once the call under way has.
  void quit();

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_print_styles(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer self);
  static gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static void on_title(GObject*, GParamSpec*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self) { static_cast<Window*>(self)->quit(); }
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static gboolean on_show_request(gint fd, GIOCondition, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  void reload_page();
  // gtk_dialog_run, answered "cancel" at once once the program is to end.
  gint run_dialog(GtkDialog* dialog);

  std::optional<std::string> run_chooser(GtkFileChooserAction action, const char* accept,
                                         const std::string* suggested, const FileFilter* filter);
  void drain_calls();
  std::string answer_call(const std::string& text);
  void open_externally(const char* uri);

  const AppContext& context_;
  std::string token_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::deque<PendingCall> calls_;
  guint drain_source_ = 0;  // the idle source that answers the waiting calls, when set
  bool busy_ = false;       // a call is being answered (its dialog or transfer may take long)
  bool quitting_ = false;
  TransferProgress* transfer_ = nullptr;     // the transfer under way, for quit() to cancel
  std::vector<GtkDialog*> running_dialogs_;  // dialogs whose loops run, for quit() to close
  // When the page's process ended lately, for a page that keeps ending
  // (page_ended).
  std::deque<gint64> page_ends_;
  GtkWidget* page_notice_ = nullptr;
  std::string start_uri_;
  // The paper the page asked for just before its next print (`print_hint_`: it
  // has asked).
  bool print_hint_ = false;
  std::optional<PageSize> print_paper_;
};

void Window::on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  gchar* path = g_uri_unescape_string(raw_path && *raw_path ? raw_path : "/", nullptr);
  auto asset = find_asset(path ? path : "/");
  g_free(path);
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::string refusal_text(const std::string& why) {
  json::Value out = json::Value::object();
  out["ok"] = false;
  out["error"] = why;
  return json::dump(out);
}

std::string Window::answer_call(const std::string& text) {
  auto refuse = refusal_text;
  json::ParseFault fault;
  auto doc = json::parse(text, fault);
  if (!doc) return refuse("invalid command call");
  json::Value call = json::to_value(doc->root());
  const json::Value* token = call.find("token");
  const json::Value* name = call.find("name");
  const char* uri = webkit_web_view_get_uri(view_);
  // Only the app's own page of the main frame holds the token.
  if (!token || !token->is_string() || token->as_string() != token_ || !uri || !is_app_uri(uri)) {
    return refuse("command not allowed");
  }
  if (!name || !name->is_string()) return refuse("invalid command call");
  const json::Value* args = call.find("args");
  json::Value no_args = json::Value::object();
  auto answer = dispatch_command(name->as_string(), args ? *args : no_args, *this);
  if (!answer) return refuse("command " + name->as_string() + " not found");
  if (answer->ok) {
    // The payload is compact JSON already; a large file's base64 is not parsed
    // twice.
    return "{\"ok\":true,\"value\":" + answer->payload + "}";
  }
  return refuse(answer->payload);
}

// Only takes the call's text and reply: the message's value stays WebKit's, and
// the call is answered from the window's own loop, never inside WebKit's
// delivery of the message (a dialog or a transfer would otherwise run its loop
// for minutes within it).
gboolean Window::on_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<Window*>(self);
  gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  w->calls_.emplace_back(text ? text : "", reply);
  g_free(text);
  // A call under way (a dialog's or a transfer's loop) answers the queue when
  // it ends.
  if (!w->busy_ && w->drain_source_ == 0) {
    w->drain_source_ = g_idle_add(
        +[](gpointer data) -> gboolean {
          auto* window = static_cast<Window*>(data);
          window->drain_source_ = 0;
          window->drain_calls();
          return G_SOURCE_REMOVE;
        },
        w);
  }
  return TRUE;
}

void Window::on_print_styles(WebKitUserContentManager*, WebKitJavascriptResult* result,
                             gpointer self) {
  auto* w = static_cast<Window*>(self);
  w->print_hint_ = true;
  w->print_paper_.reset();
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  std::string message = text ? text : "";
  g_free(text);
  const char* uri = webkit_web_view_get_uri(w->view_);
  json::ParseFault fault;
  auto doc = json::parse(message, fault);
  if (!doc || !uri || !is_app_uri(uri)) return;
  json::Value hint = json::to_value(doc->root());
  const json::Value* token = hint.find("token");
  const json::Value* styles = hint.find("styles");
  if (!token || !token->is_string() || token->as_string() != w->token_ || !styles ||
      !styles->is_string()) {
    return;
  }
  w->print_paper_ = parse_page_size(page_size_of_style(styles->as_string()));
}

// GTK's own paper of that size when it has one (A4 is iso_a4, F4 om_folio),
// which printer drivers know by name; else a custom paper of the size.
GtkPaperSize* gtk_paper_for(const PageSize& size) {
  GList* papers = gtk_paper_size_get_paper_sizes(FALSE);
  GtkPaperSize* chosen = nullptr;
  for (GList* p = papers; p; p = p->next) {
    auto* paper = static_cast<GtkPaperSize*>(p->data);
    if (!chosen && std::abs(gtk_paper_size_get_width(paper, GTK_UNIT_MM) - size.width_mm) < 0.5 &&
        std::abs(gtk_paper_size_get_height(paper, GTK_UNIT_MM) - size.height_mm) < 0.5) {
      chosen = gtk_paper_size_copy(paper);
    }
  }
  g_list_free_full(papers, reinterpret_cast<GDestroyNotify>(gtk_paper_size_free));
  if (chosen) return chosen;
  std::string mm = std::to_string(static_cast<int>(std::lround(size.width_mm))) + " × " +
                   std::to_string(static_cast<int>(std::lround(size.height_mm))) + " mm";
  return gtk_paper_size_new_custom("kelvarind-custom", mm.c_str(), size.width_mm, size.height_mm,
                                   GTK_UNIT_MM);
}

gboolean Window::on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer self) {
  auto* w = static_cast<Window*>(self);
  // The page's hint leaves before its print, yet the two can arrive in either
  // order: a hint on its way is waited for a moment (a print without one waits
  // that moment too).
  if (!w->print_hint_) {
    bool waited = false;
    guint timer = g_timeout_add(
        kPrintHintWaitMs,
        [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &waited);
    while (!w->print_hint_ && !waited) g_main_context_iteration(nullptr, TRUE);
    if (!waited) g_source_remove(timer);
  }
  w->print_hint_ = false;
  std::optional<PageSize> paper = std::exchange(w->print_paper_, std::nullopt);
  const bool self_check = std::getenv("KELVARIND_SELF_CHECK") != nullptr;
  if (paper) {
    GtkPaperSize* gtk_paper = gtk_paper_for(*paper);
    const GtkPageOrientation orientation =
        paper->landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT;
    GtkPageSetup* setup = gtk_page_setup_new();
    gtk_page_setup_set_paper_size_and_default_margins(setup, gtk_paper);
    gtk_page_setup_set_orientation(setup, orientation);
    webkit_print_operation_set_page_setup(operation, setup);
    // The dialog's settings name the same paper, so its page setup tab starts
    // on it too.
    GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation);
    settings = settings ? gtk_print_settings_copy(settings) : gtk_print_settings_new();
    gtk_print_settings_set_paper_size(settings, gtk_paper);
    gtk_print_settings_set_orientation(settings, orientation);
    webkit_print_operation_set_print_settings(operation, settings);
    g_object_unref(settings);
    g_object_unref(setup);
    gtk_paper_size_free(gtk_paper);
  }
  if (!self_check) return FALSE;  // WebKit opens its print dialog with the setup above
  // Under test: say which paper the dialog would start on, and print nothing.
  GtkPageSetup* setup = webkit_print_operation_get_page_setup(operation);
  GtkPaperSize* used = setup ? gtk_page_setup_get_paper_size(setup) : nullptr;
  std::printf("print-setup: %s %s\n", used ? gtk_paper_size_get_name(used) : "default",
              setup && gtk_page_setup_get_orientation(setup) == GTK_PAGE_ORIENTATION_LANDSCAPE
                  ? "landscape"
                  : "portrait");
  std::fflush(stdout);
  return TRUE;
}

void Window::drain_calls() {
  if (busy_) return;
  busy_ = true;
  while (!calls_.empty()) {
    PendingCall call = std::move(calls_.front());
    calls_.pop_front();
    call.answer(quitting_ ? refusal_text(kClosingText) : answer_call(call.text()));
  }
  busy_ = false;
}

void Window::open_externally(const char* uri) {
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(GTK_WINDOW(window_), uri, GDK_CURRENT_TIME, &error)) {
    std::fprintf(stderr, "cannot open link: %s\n", error ? error->message : "unknown error");
    g_clear_error(&error);
  }
}

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<Window*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_app_uri(target) || is_inline_document_uri(target))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else leaves the app: only links in scope go to the system's
  // handler.
  bool link =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (link && link_in_scope(target)) w->open_externally(target.c_str());
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void Window::on_title(GObject*, GParamSpec*, gpointer self) {
  auto* w = static_cast<Window*>(self);
  const char* title = webkit_web_view_get_title(w->view_);
  std::string_view t = title ? title : "";
  if (std::string_view step = kSelfCheckStepTitle; t.starts_with(step) && self_check()) {
    std::printf("step: %s\n", std::string(t.substr(step.size())).c_str());
    std::fflush(stdout);
    return;
  }
  std::string_view prefix = kSelfCheckTitle;
  if (t.substr(0, prefix.size()) != prefix) return;
  std::printf("%s\n", std::string(t.substr(prefix.size())).c_str());
  std::fflush(stdout);
  gtk_widget_destroy(w->window_);
}

// The page's alert, confirm and prompt (and the question before it leaves) in a
// dialog of the program, titled with its name instead of WebKit's "JavaScript -
// <address>".
gboolean Window::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  auto* w = static_cast<Window*>(self);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const char* message = webkit_script_dialog_get_message(dialog);
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* shown =
      program_dialog(GTK_WINDOW(w->window_), alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                     message ? message : "", "");
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    gtk_dialog_add_buttons(GTK_DIALOG(shown), "_Tetap di halaman ini", GTK_RESPONSE_CANCEL,
                           "_Tinggalkan", GTK_RESPONSE_OK, nullptr);
  } else {
    if (!alert) gtk_dialog_add_button(GTK_DIALOG(shown), "_Batal", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(shown), "_OK", GTK_RESPONSE_OK);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(shown), GTK_RESPONSE_OK);
  GtkWidget* entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = gtk_entry_new();
    const char* start = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_entry_set_text(GTK_ENTRY(entry), start ? start : "");
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(shown))), entry,
                     FALSE, FALSE, 0);
    gtk_widget_show(entry);
  }
  tell_when_shown(shown, "script-dialog");
  const bool ok = w->run_dialog(GTK_DIALOG(shown)) == GTK_RESPONSE_OK;
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, ok);
  } else if (entry != nullptr && ok) {
    webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(GTK_ENTRY(entry)));
  }
  gtk_widget_destroy(shown);
  return TRUE;
}

void Window::answer_second_starts() {
  auto dir = db::app_data_dir();
  if (!dir) return;
  const int fd = listen_for_second_starts(*dir);
  if (fd >= 0) g_unix_fd_add(fd, G_IO_IN, on_show_request, this);
}

gboolean Window::on_show_request(gint fd, GIOCondition, gpointer self) {
  auto* w = static_cast<Window*>(self);
  if (take_show_request(fd)) {
    gtk_window_deiconify(GTK_WINDOW(w->window_));
    gtk_window_present(GTK_WINDOW(w->window_));
  }
  return G_SOURCE_CONTINUE;
}

// The page's process ended (it crashed, or took more memory than it may): the
// page is loaded again and the user told what happened; what the page kept (a
// sale not yet sent, in its local storage) is there again for the new page. A
// page that keeps ending is not loaded again by itself: the user chooses.
void Window::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                       gpointer self) {
  auto* w = static_cast<Window*>(self);
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                        ? "memakai memori melebihi batas"
                    : reason == WEBKIT_WEB_PROCESS_CRASHED ? "berhenti tiba-tiba"
                                                           : "dihentikan";
  const gint64 now = g_get_monotonic_time();
  w->page_ends_.push_back(now);
  while (w->page_ends_.front() < now - kPageEndsSpanUs) w->page_ends_.pop_front();
  const bool again = static_cast<int>(w->page_ends_.size()) >= kPageEndsBeforeAsking;
  std::fprintf(
      stderr, "Peringatan: halaman Kelvarind %s; %s\n", why,
      again ? "halaman berhenti berulang kali, menunggu pilihan pengguna" : "halaman dimuat ulang");
  std::fflush(stderr);
  if (w->page_notice_ != nullptr) gtk_widget_destroy(w->page_notice_);
  const std::string saved =
      "Data yang sudah tersimpan tetap aman, dan "
      "penjualan yang belum selesai terkirim "
      "dikirim lagi oleh halaman kasir. Isian yang belum "
      "disimpan perlu diisi lagi.";
  GtkWidget* notice = nullptr;
  if (!again) {
    w->reload_page();
    notice = program_dialog(
        GTK_WINDOW(w->window_), GTK_MESSAGE_WARNING, "Halaman Kelvarind dimuat ulang",
        std::string("Halaman program ") + why + ", lalu dimuat ulang. " + saved);
    gtk_dialog_add_button(GTK_DIALOG(notice), "_OK", GTK_RESPONSE_OK);
  } else {
    notice = program_dialog(GTK_WINDOW(w->window_), GTK_MESSAGE_ERROR,
                            "Halaman Kelvarind berhenti berulang kali",
                            std::string("Halaman program ") + why + " lagi. " + saved +
                                " Muat ulang halaman, atau tutup program lalu buka lagi.");
    gtk_dialog_add_buttons(GTK_DIALOG(notice), "_Tutup Program", GTK_RESPONSE_CLOSE, "_Muat Ulang",
                           GTK_RESPONSE_OK, nullptr);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(notice), GTK_RESPONSE_OK);
  // Not run in a loop of its own: this is WebKit's signal, and the new page
  // loads meanwhile.
  g_signal_connect(notice, "response",
                   G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     auto* window = static_cast<Window*>(data);
                     const bool asked = g_object_get_data(G_OBJECT(dialog), "kelvarind-asks");
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                     if (!asked) return;
                     window->page_ends_.clear();
                     if (response == GTK_RESPONSE_CLOSE) {
                       gtk_widget_destroy(window->window_);
                     } else {
                       window->reload_page();
                     }
                   }),
                   w);
  g_signal_connect(notice, "destroy", G_CALLBACK(+[](GtkWidget* dialog, gpointer data) {
                     auto* window = static_cast<Window*>(data);
                     if (window->page_notice_ == dialog) window->page_notice_ = nullptr;
                   }),
                   w);
  if (again) g_object_set_data(G_OBJECT(notice), "kelvarind-asks", notice);
  w->page_notice_ = notice;
  tell_when_shown(notice, "page-notice");
  gtk_widget_show_all(notice);
}

// The app's page again where it was, or its start page.
void Window::reload_page() {
  const char* uri = webkit_web_view_get_uri(view_);
  const std::string again = uri != nullptr && is_app_uri(uri) ? uri : start_uri_;
  webkit_web_view_load_uri(view_, again.c_str());
}

std::optional<std::string> Window::run_chooser(GtkFileChooserAction action, const char* accept,
                                               const std::string* suggested,
                                               const FileFilter* filter) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(nullptr, GTK_WINDOW(window_), action, "_Batal",
                                  GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (suggested) gtk_file_chooser_set_current_name(chooser, suggested->c_str());
  }
  if (filter) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter->name.c_str());
    for (const auto& ext : filter->extensions) {
      std::string lower = "*." + ext;
      gchar* upper = g_ascii_strup(lower.c_str(), -1);
      gtk_file_filter_add_pattern(f, lower.c_str());
      gtk_file_filter_add_pattern(f, upper);
      g_free(upper);
    }
    gtk_file_chooser_add_filter(chooser, f);
  }
  tell_when_shown(dialog, "file-dialog");
  std::optional<std::string> chosen;
  if (run_dialog(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* path = gtk_file_chooser_get_filename(chooser)) {
      chosen = path;
      g_free(path);
    }
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

// A modal dialog with the transfer's progress and "Batal" while the work runs
// on a thread of its own; the window's loop keeps turning meanwhile (calls from
// the page wait their turn). The dialog, its timer and its signals live until
// the work has ended and are let go once, here: nothing of them is reached
// after (a "Batal" that comes as the work ends only sets the flag).
void Window::run_transfer(const std::string& title, TransferProgress& progress,
                          const std::function<void()>& work) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      title.c_str(), GTK_WINDOW(window_), GTK_DIALOG_MODAL, "_Batal", GTK_RESPONSE_CANCEL, nullptr);
  g_object_ref(dialog);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 440, -1);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(area), 16);
  gtk_box_set_spacing(GTK_BOX(area), 10);
  GtkWidget* heading = gtk_label_new(title.c_str());
  gtk_label_set_ellipsize(GTK_LABEL(heading), PANGO_ELLIPSIZE_MIDDLE);
  gtk_widget_set_halign(heading, GTK_ALIGN_START);
  GtkWidget* bar = gtk_progress_bar_new();
  gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(bar), TRUE);
  gtk_box_pack_start(GTK_BOX(area), heading, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(area), bar, FALSE, FALSE, 0);
  tell_when_shown(dialog, "transfer-dialog");

  struct State {
    TransferProgress* progress;
    GtkWidget* dialog;
    GtkWidget* bar;  // null once the dialog is destroyed
    std::atomic<bool> finished{false};
  } state{&progress, dialog, bar};
  auto cancel = +[](State* st) {
    if (st->progress->cancelled()) return;
    st->progress->cancel();
    if (st->bar == nullptr) return;
    gtk_dialog_set_response_sensitive(GTK_DIALOG(st->dialog), GTK_RESPONSE_CANCEL, FALSE);
    gtk_progress_bar_set_text(GTK_PROGRESS_BAR(st->bar), "Membatalkan...");
  };
  g_signal_connect_swapped(dialog, "response", G_CALLBACK(cancel), &state);
  // Closing the dialog cancels; it stays until the work has ended.
  g_signal_connect_swapped(dialog, "delete-event", G_CALLBACK(+[](State* st) -> gboolean {
                             gtk_dialog_response(GTK_DIALOG(st->dialog), GTK_RESPONSE_CANCEL);
                             return TRUE;
                           }),
                           &state);
  g_signal_connect_swapped(dialog, "destroy", G_CALLBACK(+[](State* st) { st->bar = nullptr; }),
                           &state);
  auto update = +[](gpointer data) -> gboolean {
    auto* st = static_cast<State*>(data);
    if (st->progress->cancelled() || st->bar == nullptr) return G_SOURCE_CONTINUE;
    auto* bar = GTK_PROGRESS_BAR(st->bar);
    gtk_progress_bar_set_text(bar, progress_text(*st->progress).c_str());
    const std::uint64_t total = st->progress->total;
    const auto stage = st->progress->stage.load();
    if (total > 0 && (stage == TransferProgress::Stage::sending ||
                      stage == TransferProgress::Stage::receiving)) {
      gtk_progress_bar_set_fraction(
          bar, static_cast<double>(st->progress->moved) / static_cast<double>(total));
    } else {
      gtk_progress_bar_pulse(bar);
    }
    return G_SOURCE_CONTINUE;
  };
  update(&state);
  gtk_widget_show_all(dialog);
  const guint timer = g_timeout_add(150, update, &state);
  TransferProgress* outer = std::exchange(transfer_, &progress);
  if (quitting_) progress.cancel();
  std::thread worker([&] {
    work();
    state.finished = true;
    g_main_context_wakeup(nullptr);
  });
  while (!state.finished) g_main_context_iteration(nullptr, TRUE);
  worker.join();
  transfer_ = outer;
  g_source_remove(timer);
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
}

gint Window::run_dialog(GtkDialog* dialog) {
  if (quitting_) return GTK_RESPONSE_CANCEL;
  running_dialogs_.push_back(dialog);
  const gint response = gtk_dialog_run(dialog);
  running_dialogs_.pop_back();
  return response;
}

void Window::quit() {
  quitting_ = true;
  if (transfer_ != nullptr) transfer_->cancel();
  for (GtkDialog* dialog : running_dialogs_) gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
  gtk_main_quit();
}

std::string webview_data_dir() {
  auto dir = db::app_data_dir();
  return ((dir ? *dir : std::filesystem::path(".") / "Kelvarind") / "webview").string();
}

void Window::build() {
  const WindowConfig& cfg = context_.window;
  g_set_prgname("kelvarind");
  g_set_application_name(context_.product_name);

  // A persistent profile under the data folder keeps the page's local storage
  // across runs.
  std::string data = webview_data_dir();
  std::string cache = data + "/cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(web, kAppScheme, on_scheme_request, this, nullptr);
  // CORS-enabled so module scripts load; not secure, or calls to a server PC's
  // http:// would be blocked as mixed content.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(
      webkit_web_context_get_security_manager(web), kAppScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::kelvarind", G_CALLBACK(on_message),
                   this);
  webkit_user_content_manager_register_script_message_handler(content, kPrintHandlerName);
  g_signal_connect(content, "script-message-received::kelvarind_print", G_CALLBACK(on_print_styles),
                   this);
  std::string script = kBridgeScript;
  script.replace(script.find("@TOKEN@"), 7, token_);
  const gchar* allow[] = {"kelvarind://app/*", nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  std::string print_script = kPrintScript;
  print_script.replace(print_script.find("@TOKEN@"), 7, token_);
  WebKitUserScript* print_hook =
      webkit_user_script_new(print_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, print_hook);
  webkit_user_script_unref(print_hook);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);
  g_signal_connect(view_, "print", G_CALLBACK(on_print), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, cfg.label);
  gtk_window_set_title(GTK_WINDOW(window_), cfg.title);
  gtk_window_set_default_size(GTK_WINDOW(window_), cfg.width, cfg.height);
  GdkGeometry hints{};
  hints.min_width = cfg.min_width;
  hints.min_height = cfg.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (GdkPixbuf* icon = brand_icon()) {
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
  }
  if (cfg.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  // A test run asks the page for its self-check; the page answers through its
  // title.
  std::string start = std::string(kAppOrigin) + cfg.page;
  if (const char* check = std::getenv("KELVARIND_SELF_CHECK"); check && *check) {
    gchar* mode = g_uri_escape_string(check, nullptr, FALSE);
    start = std::string(kAppOrigin) + "/__selfcheck?mode=" + mode;
    g_free(mode);
  }
  start_uri_ = start;
  gtk_widget_show_all(window_);
  // The window is shown: maximize it once more, as the setup hook does.
  if (cfg.maximized) gtk_window_maximize(GTK_WINDOW(window_));
}

// The shop's database file was gone at the start: the owner hears of it, and
// where its log went, before the page offers a new shop.
void Window::tell_lost_database() {
  const auto lost = startup::lost_database();
  if (!lost) return;
  const StartNoticeText notice = lost_database_text(lost->database, lost->kept_log);
  GtkWidget* dialog =
      program_dialog(GTK_WINDOW(window_), GTK_MESSAGE_WARNING, notice.heading, notice.text);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Mengerti", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  tell_when_shown(dialog, "start-notice");
  run_dialog(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

void Window::load_page() {
  webkit_web_view_load_uri(view_, start_uri_.c_str());
}

}  // namespace

void run_window(const AppContext& context, bool holds_data_dir) {
  if (!gtk_init_check(nullptr, nullptr)) {
    fail_start(Error{500, "Running the application failed: cannot open the display"});
  }
  static Window window(context);
  window.build();
  if (holds_data_dir) window.answer_second_starts();
  window.tell_lost_database();
  window.load_page();
  // Asked to end, the program ends as when its window is closed.
  for (const int signal : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        signal,
        +[](gpointer self) -> gboolean {
          static_cast<Window*>(self)->quit();
          return G_SOURCE_REMOVE;
        },
        &window);
  }
  gtk_main();
}

void fail_start(const Error& failure) {
  auto dir = db::app_data_dir();
  const StartFailureText text = start_failure_text(failure, dir ? *dir : std::filesystem::path());
  std::fprintf(stderr, "%s\n", text.message.c_str());
  if (!text.advice.empty()) std::fprintf(stderr, "%s\n", text.advice.c_str());
  std::fflush(stderr);
  if (gtk_init_check(nullptr, nullptr)) {
    std::string body = text.message;
    if (!text.advice.empty()) body += "\n\n" + text.advice;
    GtkWidget* dialog = program_dialog(nullptr, GTK_MESSAGE_ERROR, text.heading, body);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Tutup", GTK_RESPONSE_CLOSE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    tell_when_shown(dialog, "start-dialog");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }
  std::fflush(stdout);
  ::_exit(101);
}

}  // namespace kv::shell
