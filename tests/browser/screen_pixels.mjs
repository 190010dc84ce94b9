// What a page actually puts on screen, read from a screenshot rather than from the document.

// Decodes a screenshot with the page's own canvas and sums it up there: `summary` "bright" gives
// the share of clearly bright pixels, "first" the [r, g, b, a] of the first pixel.
async function readScreenshot(page, options, summary) {
  const shot = (await page.screenshot(options)).toString('base64');
  return page.evaluate(async ({ data, summary }) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
    if (summary === 'first') return Array.from(pixels.slice(0, 4));
    let bright = 0;
    for (let i = 0; i < pixels.length; i += 4) if (pixels[i] + pixels[i + 1] + pixels[i + 2] > 600) bright += 1;
    return bright / (pixels.length / 4);
  }, { data: shot, summary });
}

// The share of clearly bright pixels in a screenshot.
export function brightShare(page) { return readScreenshot(page, {}, 'bright'); }

// The [r, g, b, a] the page paints at one point, with nothing of the browser's own canvas
// beneath: alpha below 255 is what lets a scene (or the browser's white) show through.
export function pagePixel(page, x, y) {
  return readScreenshot(page, { clip: { x, y, width: 1, height: 1 }, omitBackground: true }, 'first');
}
