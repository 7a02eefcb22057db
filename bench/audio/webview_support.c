/* Loads a figures page (support or codec) in a WebKitGTK web view (as the desktop host creates
 * it: media stream on, microphone granted, autoplay allowed) and prints the JSON report the page
 * puts into its title. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* Control runs through GTK's main loop: main wires the handlers to the view, starts the load and
   blocks until on_title sees a report or on_timeout fires. Both end the loop and the exit status
   is 0 either way, so only the output tells them apart. */
static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request,
                              gpointer data) {
  (void)view;
  (void)data;
  webkit_permission_request_allow(request);
  /* TRUE marks the request as handled; otherwise WebKit's default handler would deny it. */
  return TRUE;
}

static void on_title(WebKitWebView* view, GParamSpec* spec, gpointer data) {
  (void)spec;
  (void)data;
  const char* title = webkit_web_view_get_title(view);
  /* Ordinary page titles also land here; only one opening with a brace counts as the report. */
  if (title && title[0] == '{') {
    printf("%s\n", title);
    gtk_main_quit();
  }
}

static gboolean on_timeout(gpointer data) {
  fprintf(stderr, "webview_support: no report within %d s\n", GPOINTER_TO_INT(data));
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: %s URL [TIMEOUT_SECONDS]\n", argv[0]);
    return 2;
  }
  int timeout = argc == 3 ? atoi(argv[2]) : 0;
  /* atoi yields 0 for text without a number, so a missing argument, "abc" and "-5" all give 30. */
  if (timeout <= 0) timeout = 30;
  gtk_init(&argc, &argv);
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, NULL);
  /* The policies property is construct-only, hence g_object_new. */
  WebKitWebView* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "website-policies", policies, NULL));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), NULL);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, argv[1]);
  /* The seconds travel inside the pointer itself, so nothing needs freeing. */
  g_timeout_add_seconds((guint)timeout, on_timeout, GINT_TO_POINTER(timeout));
  gtk_main();
  return 0;
}
