/*
 * Opens the GTK window, serves it the embedded front end through the lumivale scheme and carries
 * calls, answers and events between page and program. A page call enters on_rpc, which wraps its
 * reply in a Reply for the rpc hook or a file dialog; the answer may come from another thread, and
 * deliver_reply hands it to WebKit on the main one. Events are queued under a mutex and sent by
 * flush_events. Closing the window goes through close_after_flush so the page can save first. The
 * callbacks share one Shell::Impl, which must outlive them. Shell::create comes first, then
 * open_main_window, then run.
 */
#include "desktop/shell.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include "core/log/log.hpp"
#include "desktop/assets.hpp"
#include "desktop/generated_freeze.hpp"
#include "desktop/window_icon.hpp"
#ifdef LUMIVALE_WINDOW_PROBE
#include "desktop/generated_window_probe.hpp"
#endif

namespace desktop {

const char* prototype_freeze_script() { return kPrototypeFreezeScript; }

// Each side is handled by itself, and 0 or less leaves its defaults. On a 1366 by 768 work area
// the width opens at 1366 with the minimum still 1280, while the height and its minimum both
// become 768. The minimum can't pass the opening size, as both are cut to the same limit.
WindowSizes window_sizes(int work_width, int work_height) {
  WindowSizes s;
  if (work_width > 0) {
    s.width = std::min(s.width, work_width);
    s.min_width = std::min(s.min_width, work_width);
  }
  if (work_height > 0) {
    s.height = std::min(s.height, work_height);
    s.min_height = std::min(s.min_height, work_height);
  }
  return s;
}

// The state the signal handlers below receive as a raw pointer. Only events and flush_scheduled
// are guarded by events_mu; the rest has no lock and belongs to the main thread.
struct Shell::Impl {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  ShellHooks hooks;
  std::mutex events_mu;
  std::deque<std::string> events;
  // True from the moment a flush is queued until flush_events takes the batch, so a burst of
  // events shares one flush.
  bool flush_scheduled = false;
  // Closing: the page is finishing its pending work (at most kCloseFlushMs) before the window goes.
  bool closing = false;
  bool closed = false;
  // Source id of the running close timer; 0 when there is none.
  guint close_timer = 0;
};

namespace {

bool from_app_origin(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string_view origin(kAppOrigin);
  return u.size() >= origin.size() && u.substr(0, origin.size()) == origin &&
         (u.size() == origin.size() || u[origin.size()] == '/');
}

// ---- the application's own scheme: the embedded front end -------------------------------------

void serve_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = serve_asset(path ? path : "/");
  if (!asset) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No se encuentra el recurso.");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The body moves to the heap because WebKit reads the stream after this function has returned.
  // The stream only borrows these bytes, so the string must not change or go before it.
  auto* body = new std::string(std::move(asset->body));
  GInputStream* stream = g_memory_input_stream_new_from_data(
      body->data(), static_cast<gssize>(body->size()), nullptr);
  // The bytes live as long as the stream.
  g_object_set_data_full(G_OBJECT(stream), "body", body, [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  // The header set replaces the type given above: it carries Content-Type too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response_headers(*asset)) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The response takes over the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---- page calls ----------------------------------------------------------------------------

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::string cmd;
  bool ok = false;
  std::string json;
};

// Runs on the main thread, where WebKit's objects must be used. It frees the PendingReply, so a
// Reply must be called exactly once: a second call would write to freed memory, and with no call
// the page's promise stays pending.
gboolean deliver_reply(gpointer data) {
  auto* p = static_cast<PendingReply*>(data);
  if (p->ok) {
    JSCValue* v = jsc_value_new_from_json(p->js, p->json.c_str());
    webkit_script_message_reply_return_value(p->reply, v);
    g_object_unref(v);
  } else {
    webkit_script_message_reply_return_error_message(p->reply, p->json.c_str());
  }
  // The command's name only: arguments and answers may hold the user's data.
  core::log::get("desktop::shell")->debug("respuesta a {} entregada a la página ({})", p->cmd,
                                          p->ok ? "correcta" : "error");
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->js);
  delete p;
  return G_SOURCE_REMOVE;
}

// Turns WebKit's reply into a function that can outlive on_rpc and be called from another thread;
// the two references taken here keep the objects alive until deliver_reply drops them. Copies of
// the function share one PendingReply, so the single call counts for all copies together.
Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* js, std::string cmd) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  auto* pending = new PendingReply{reply, js, std::move(cmd), false, {}};
  return [pending](bool ok, std::string json) {
    pending->ok = ok;
    pending->json = std::move(json);
    // Called on the main thread, this runs deliver_reply at once; from another thread it queues it
    // for the main loop.
    g_main_context_invoke(nullptr, deliver_reply, pending);
  };
}

// The detail goes in as it stands, so it must hold no quote, backslash or control character. The
// callers pass fixed phrases; other text would need json_string's escaping.
std::string internal_error_json(std::string_view detail) {
  std::string out = R"({"code":"INTERNAL","message":"Se ha producido un error interno.","detail":")";
  out += detail;
  out += R"(","retryable":false})";
  return out;
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  // Unsigned matters: the UTF-8 bytes of ñ, 0xC3 and 0xB1, would be negative in a signed char,
  // count as below 0x20 and be escaped. Here they pass through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          static const char* hex = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

struct DialogCall {
  Shell::Impl* impl;
  Reply reply;
  GtkFileChooserNative* dialog;
};

// Cancelling the dialog, or picking a place with no local path, answers null as a success; a
// refused authorisation or a missing hook is an error.
void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<DialogCall*>(data);
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    if (file) {
      if (char* p = g_file_get_path(file)) {  // a location without a local path answers null
        path = p;
        g_free(p);
      }
      g_object_unref(file);
    }
  }
  // What the answer needs is taken out first, since the call is deleted before the reply is sent
  // and the thread may run later still.
  Reply reply = std::move(call->reply);
  auto authorize = call->impl->hooks.authorize;
  g_object_unref(call->dialog);
  delete call;
  if (!path) {
    reply(true, "null");
    return;
  }
  // Authorising touches the database: do it off the main thread.
  std::thread([reply = std::move(reply), authorize, p = *path]() {
    std::string out;
    if (!authorize) {
      reply(false, internal_error_json("sin contexto"));
    } else if (authorize(p, out)) {
      reply(true, json_string(out));
    } else {
      // On failure the hook has left an error's JSON text in out, so it goes on as it is; a path
      // is plain text and needs json_string.
      reply(false, out);
    }
  }).detach();
}

void open_dialog(Shell::Impl* impl, bool folder, JSCValue* args, Reply reply) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      nullptr, GTK_WINDOW(impl->window), folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  if (!folder && args && jsc_value_is_object(args)) {
    JSCValue* exts = jsc_value_object_get_property(args, "extensions");
    if (exts && jsc_value_is_array(exts)) {
      GtkFileFilter* filter = nullptr;
      JSCValue* len_v = jsc_value_object_get_property(exts, "length");
      int len = jsc_value_to_int32(len_v);
      g_object_unref(len_v);
      for (int i = 0; i < len; ++i) {
        JSCValue* e = jsc_value_object_get_property_at_index(exts, static_cast<guint>(i));
        if (jsc_value_is_string(e)) {
          char* ext = jsc_value_to_string(e);
          // Made at the first string found, so a list with none leaves the dialog without a
          // filter; an empty filter would match no file.
          if (!filter) {
            filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, "Archivos admitidos");
          }
          // Extensions come without their dot: pdf becomes *.pdf.
          std::string pattern = std::string("*.") + ext;
          gtk_file_filter_add_pattern(filter, pattern.c_str());
          g_free(ext);
        }
        g_object_unref(e);
      }
      if (filter) gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
    if (exts) g_object_unref(exts);
  }
  // on_dialog_response deletes this and drops the dialog's reference. Showing the dialog does not
  // wait for the user, so both must outlive this function.
  auto* call = new DialogCall{impl, std::move(reply), dialog};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Checks the caller, reads cmd and args from the message and starts the command without waiting
// for its answer. TRUE tells WebKit the message was handled, and that includes the refusals, which
// are answered on the spot.
gboolean on_rpc(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  // Only the application's own page may call commands.
  if (!from_app_origin(webkit_web_view_get_uri(impl->view))) {
    webkit_script_message_reply_return_error_message(reply, "Origen no autorizado.");
    return TRUE;
  }
  JSCValue* cmd_v = jsc_value_is_object(value) ? jsc_value_object_get_property(value, "cmd") : nullptr;
  if (!cmd_v || !jsc_value_is_string(cmd_v)) {
    if (cmd_v) g_object_unref(cmd_v);
    webkit_script_message_reply_return_error_message(reply, "La llamada no indica el comando.");
    return TRUE;
  }
  char* cmd_c = jsc_value_to_string(cmd_v);
  std::string cmd = cmd_c;
  g_free(cmd_c);
  g_object_unref(cmd_v);
  JSCValue* args = jsc_value_object_get_property(value, "args");
  Reply r = make_reply(reply, jsc_value_get_context(value), cmd);
  if (cmd == "dialog.pick_file" || cmd == "dialog.pick_directory") {
    open_dialog(impl, cmd == "dialog.pick_directory", args, std::move(r));
  } else {
    std::string args_json = "null";
    // undefined has no JSON form, so a missing args reaches the hook as the text null.
    if (args && !jsc_value_is_undefined(args) && !jsc_value_is_null(args)) {
      if (char* j = jsc_value_to_json(args, 0)) {
        args_json = j;
        g_free(j);
      }
    }
    if (impl->hooks.rpc) {
      impl->hooks.rpc(std::move(cmd), std::move(args_json), std::move(r));
    } else {
      r(false, internal_error_json("la aplicación aún no está lista"));
    }
  }
  if (args) g_object_unref(args);
  return TRUE;
}

// ---- navigation: only the application's own origin ------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Response decisions are not judged here: FALSE leaves them to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only a navigation in place passes; a request for a new window is refused even for the
  // application's own address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && from_app_origin(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  // External links open in the system browser, only when the user clicked them.
  std::string_view u = uri ? uri : "";
  if ((u.starts_with("https://") || u.starts_with("http://")) && webkit_navigation_action_is_user_gesture(action)) {
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  }
  return TRUE;
}

// ---- closing ----------------------------------------------------------------------------------

// The page's open editors keep unsaved steps for a moment; before the window goes, the page is asked
// to finish them (`window.__lumivaleFlush`), and the window closes when it answers or after
// kCloseFlushMs, whichever comes first.
constexpr guint kCloseFlushMs = 3000;

// Reached by the timer and by the page's answer: the first to arrive closes the window, and the
// other returns at the guard.
void destroy_window(Shell::Impl* impl) {
  if (impl->closed) return;
  impl->closed = true;
  if (impl->close_timer) {
    g_source_remove(impl->close_timer);
    impl->close_timer = 0;
  }
  if (impl->window) {
    gtk_widget_destroy(impl->window);  // "destroy" ends the main loop
  } else {
    gtk_main_quit();
  }
}

// A script that fails also ends here, with an error in place of a value: it is logged and the
// window closes all the same.
void on_page_flushed(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    core::log::get("desktop::shell")->warn("la página no ha confirmado el guardado antes de cerrar: {}", error->message);
    g_error_free(error);
  }
  auto* impl = static_cast<Shell::Impl*>(data);
  if (impl->closing) destroy_window(impl);
}

void close_after_flush(Shell::Impl* impl) {
  // Repeated close requests are ignored while the first is waiting, so there is one timer and one
  // flush call.
  if (impl->closing) return;
  impl->closing = true;
  if (!impl->window || !impl->view) {
    destroy_window(impl);
    return;
  }
  impl->close_timer = g_timeout_add(
      kCloseFlushMs,
      +[](gpointer data) -> gboolean {
        auto* i = static_cast<Shell::Impl*>(data);
        // This source ends through its return value, so destroy_window must not remove it as well.
        i->close_timer = 0;
        core::log::get("desktop::shell")->warn("la página no ha terminado de guardar en {} ms: se cierra igualmente",
                                               kCloseFlushMs);
        destroy_window(i);
        return G_SOURCE_REMOVE;
      },
      impl);
  // The typeof test lets a page that has not defined the function answer at once.
  static constexpr char kFlush[] = "if (typeof window.__lumivaleFlush === 'function') await window.__lumivaleFlush(); return true;";
  // No world name is given, so the script runs in the page's own world, where it can see
  // window.__lumivaleFlush.
  webkit_web_view_call_async_javascript_function(impl->view, kFlush, -1, nullptr, nullptr, nullptr, nullptr, on_page_flushed,
                                                 impl);
}

// The user closes the window: it stays until the page has finished its pending saves.
gboolean on_delete_window(GtkWidget*, GdkEvent*, gpointer data) {
  close_after_flush(static_cast<Shell::Impl*>(data));
  // TRUE stops GTK from destroying the window now.
  return TRUE;
}

// A stop request (SIGTERM from the session or a service manager, SIGINT from a terminal) closes the
// window as the user would, so the main loop ends and the program exits normally. The watch ends
// with it: a second request of the same kind meets the default action and stops the program at once.
gboolean on_stop_signal(gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  core::log::get("desktop::shell")->info("petición de cierre recibida: se cierra la ventana");
  close_after_flush(impl);
  return G_SOURCE_REMOVE;
}

#ifdef LUMIVALE_WINDOW_PROBE
// ---- the window probe (builds with tests only) -------------------------------------------------

// What this run's probe does, set by the window test in the environment: "1" reports how the page
// is drawn, "editar" opens LUMIVALE_WINDOW_PROBE_PAGE (an address of the application's origin) and
// makes one edit there, "reproducir" opens it and plays the editor's preview. Anything else, or an
// "editar" or "reproducir" without an own-origin address, is no probe.
enum class ProbeKind { None, Report, Edit, Play };

const char* probe_page() {
  const char* page = std::getenv("LUMIVALE_WINDOW_PROBE_PAGE");
  // A second slash is refused because //host/a names another host, while /a is a path within the
  // origin.
  return page && page[0] == '/' && page[1] != '/' ? page : nullptr;
}

ProbeKind window_probe_requested() {
  const char* v = std::getenv("LUMIVALE_WINDOW_PROBE");
  const std::string_view kind = v ? v : "";
  if (kind == "1") return ProbeKind::Report;
  if (kind == "editar" && probe_page()) return ProbeKind::Edit;
  if (kind == "reproducir" && probe_page()) return ProbeKind::Play;
  return ProbeKind::None;
}

void on_probe_answer(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    std::fprintf(stderr, "sondeo de la ventana: error %s\n", error ? error->message : "desconocido");
    if (error) g_error_free(error);
    return;
  }
  char* text = jsc_value_to_string(value);
  std::fprintf(stderr, "sondeo de la ventana: %s\n", text);
  std::fflush(stderr);
  g_free(text);
  g_object_unref(value);
}

// Each page load of the application's origin is probed once it has finished. The script runs in
// a script world of its own: the page cannot see it, call it or change what it reads.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED || !from_app_origin(webkit_web_view_get_uri(view))) return;
  const auto kind = static_cast<ProbeKind>(GPOINTER_TO_INT(data));
  if (kind == ProbeKind::Edit || kind == ProbeKind::Play) {
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    // Becomes a variable named page in the script. It is not null here, because
    // window_probe_requested gives Edit or Play only with a valid page.
    g_variant_dict_insert(&args, "page", "s", probe_page());
    webkit_web_view_call_async_javascript_function(view, kind == ProbeKind::Edit ? kWindowEditProbeScript
                                                                                 : kWindowPlayProbeScript,
                                                   -1, g_variant_dict_end(&args), "lumivale-sondeo", nullptr, nullptr,
                                                   on_probe_answer, nullptr);
    return;
  }
  webkit_web_view_call_async_javascript_function(view, kWindowProbeScript, -1, nullptr, "lumivale-sondeo", nullptr,
                                                 nullptr, on_probe_answer, nullptr);
}
#endif

// The window's default icon, from the embedded 32 by 32 RGBA pixels (static: the pixbuf borrows them).
void set_window_icon(GtkWindow* window) {
  const auto& pixels = window_icon_rgba();
  const int side = static_cast<int>(kWindowIconSize);
  // Four bytes per pixel and no padding make a row of 32 × 4 = 128 bytes.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4,
                                             nullptr, nullptr);
  gtk_window_set_default_icon(icon);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
}

gboolean flush_events(gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  std::deque<std::string> batch;
  {
    std::lock_guard lock(impl->events_mu);
    // The swap keeps the lock short, as the scripts run with it released. Clearing the flag under
    // the same lock means an event pushed after the swap queues a new flush and is not left
    // behind.
    batch.swap(impl->events);
    impl->flush_scheduled = false;
  }
  for (auto& json : batch) {
    // JSON text is a valid script expression, so it goes in as the argument without quotes. While
    // the page has not defined the handler, && skips the call and the event is dropped.
    std::string script = "window.__lumivaleEvent && window.__lumivaleEvent(" + json + ");";
    webkit_web_view_evaluate_javascript(impl->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
}


// The sizes for the work area (the monitor less panels and docks) of the primary monitor, or of
// the first one when none is marked primary.
WindowSizes sizes_for_work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return window_sizes(0, 0);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return window_sizes(0, 0);
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return window_sizes(area.width, area.height);
}

}  // namespace

std::unique_ptr<Shell> Shell::create(std::string& error) {
  // Unlike gtk_init, this returns false without a display instead of ending the program, which
  // leaves the message to the caller.
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "No se ha podido abrir la pantalla (no hay servidor gráfico).";
    return nullptr;
  }
  auto shell = std::unique_ptr<Shell>(new Shell());
  shell->impl_ = std::make_unique<Impl>();
  return shell;
}

Shell::~Shell() = default;

void Shell::set_hooks(ShellHooks hooks) { impl_->hooks = std::move(hooks); }

// The order matters: the scheme, the message handler and the freeze script must be in place before
// the load at the end, as the first document already depends on them.
void Shell::open_main_window() {
  auto* impl = impl_.get();
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(ctx, "lumivale", serve_scheme, impl, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, "lumivale");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "lumivale");
  // The script editor checks Spanish spelling (the dictionary comes from hunspell-es).
  const gchar* spell_languages[] = {"es", nullptr};
  webkit_web_context_set_spell_checking_languages(ctx, spell_languages);
  webkit_web_context_set_spell_checking_enabled(ctx, TRUE);

  impl->ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(impl->ucm, "rpc", nullptr);
  // The detail after the colons must equal the name registered above.
  g_signal_connect(impl->ucm, "script-message-with-reply-received::rpc", G_CALLBACK(on_rpc), impl);
  // Document start puts this ahead of the page's own scripts. It goes into the top frame only, and
  // the two null lists leave out no address.
  WebKitUserScript* freeze = webkit_user_script_new(prototype_freeze_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(impl->ucm, freeze);
  webkit_user_script_unref(freeze);

  // Both properties can only be set at construction, hence g_object_new. The window takes the
  // view's floating reference in gtk_container_add.
  impl->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", impl->ucm, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(impl->view);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  GdkRGBA bg{16 / 255.0, 17 / 255.0, 20 / 255.0, 1.0};
  webkit_web_view_set_background_color(impl->view, &bg);
  g_signal_connect(impl->view, "decide-policy", G_CALLBACK(on_decide_policy), impl);
#ifdef LUMIVALE_WINDOW_PROBE
  if (const ProbeKind probe = window_probe_requested(); probe != ProbeKind::None) {
    g_signal_connect(impl->view, "load-changed", G_CALLBACK(on_load_changed), GINT_TO_POINTER(static_cast<int>(probe)));
  }
#endif

  impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(impl->window), "Lumivale");
  gtk_widget_set_name(impl->window, "main");
  set_window_icon(GTK_WINDOW(impl->window));
  const WindowSizes sizes = sizes_for_work_area();
  gtk_window_set_default_size(GTK_WINDOW(impl->window), sizes.width, sizes.height);
  GdkGeometry geom{};
  geom.min_width = sizes.min_width;
  geom.min_height = sizes.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(impl->window), nullptr, &geom, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(impl->window), GTK_WIDGET(impl->view));
  g_signal_connect(impl->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(impl->window, "delete-event", G_CALLBACK(on_delete_window), impl);
  // The page may set the window title.
  g_signal_connect(impl->view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer w) {
                     const char* t = webkit_web_view_get_title(v);
                     if (t && *t) gtk_window_set_title(GTK_WINDOW(w), t);
                   }),
                   impl->window);
  // After this, a late close finds no window, and destroy_window does not touch the dead widget.
  g_signal_connect(impl->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<Shell::Impl*>(data)->window = nullptr;
                   }),
                   impl);
  g_unix_signal_add(SIGTERM, on_stop_signal, impl);
  g_unix_signal_add(SIGINT, on_stop_signal, impl);
  gtk_widget_show_all(impl->window);
  webkit_web_view_load_uri(impl->view, (std::string(kAppOrigin) + "/").c_str());
}

void Shell::emit_event(std::string json) {
  auto* impl = impl_.get();
  std::lock_guard lock(impl->events_mu);
  impl->events.push_back(std::move(json));
  if (!impl->flush_scheduled) {
    impl->flush_scheduled = true;
    g_main_context_invoke(nullptr, flush_events, impl);
  }
}

void Shell::run() { gtk_main(); }

// gtk_main_quit must run on the main thread, so it is sent there. This ends the loop directly,
// without close_after_flush, so the page is not asked to save.
void Shell::quit() {
  g_main_context_invoke(nullptr, [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

}  // namespace desktop
