// The settings view as a Windows server would answer it, for pages of a browser context: every
// GET and POST of "/api/config" still goes to the real server (which saves what is posted), and
// its answer gets the fullscreen display fields of a Windows desktop with two monitors.
export const MONITORS = [
  { id: '\\\\.\\DISPLAY1', x: 0, y: 0, width: 1920, height: 1040, primary: true },
  { id: '\\\\.\\DISPLAY2', x: 1920, y: 0, width: 1280, height: 984, primary: false },
];

// `supported` false stands for a Windows desktop without Microsoft Edge. A monitor id that this
// system cannot list is stored empty; a Windows server keeps the id of a monitor it lists.
export async function answerAsWindows(context, { supported = true, monitors = MONITORS } = {}) {
  let chosen = '';
  await context.route((url) => url.pathname === '/api/config', async (route) => {
    const request = route.request();
    const body = request.method() === 'POST' ? request.postDataJSON() : {};
    if (Object.hasOwn(body, 'windowsFullscreenMonitor')) {
      chosen = monitors.some((monitor) => monitor.id === body.windowsFullscreenMonitor) ? body.windowsFullscreenMonitor : '';
    }
    const response = await route.fetch();
    const view = await response.json();
    if (!response.ok()) return route.fulfill({ response, json: view });
    await route.fulfill({ response, json: { ...view, windowsFullscreenPlatform: true, windowsFullscreenSupported: supported,
      windowsFullscreenMonitors: monitors, windowsFullscreenMonitor: chosen } });
  });
}
