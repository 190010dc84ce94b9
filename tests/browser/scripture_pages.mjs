// Steps through the scripture console's lists as an operator does, shared by its page tests.

// Opens chapter `chapter` of book `sn` and waits until its verse rows are drawn.
export async function openChapter(page, sn, chapter) {
  const selected = await page.evaluate(() => (sel.book ? sel.book.sn : null));
  if (selected !== sn) {
    const first = page.waitForResponse((r) => r.url().includes('/api/verses') && r.url().includes(`book=${sn}&`));
    await page.click(`#books .bitem[data-sn="${sn}"]`);
    await first;
  }
  const loaded = page.waitForResponse((r) => r.url().includes('/api/verses') && r.url().includes(`chapter=${chapter}&`));
  await page.click(`#chapters .ch[data-ch="${chapter}"]`);
  await loaded;
  await page.waitForFunction((c) => sel.chapter === c && sel.verses.length > 0 &&
    document.querySelectorAll('#versesList .vrow').length === sel.verses.length, chapter);
}
