(function () {
  'use strict';

  function number(value, fallback) {
    var parsed = parseFloat(value);
    return isFinite(parsed) ? parsed : fallback;
  }

  // Sets a range input from the pointer's horizontal position, snapped to the input's step.
  function updateRangeFromPointer(input, event) {
    var box = input.getBoundingClientRect();
    if (!box.width) return;
    var min = number(input.min, 0);
    var max = number(input.max, 1) || 1;
    var step = number(input.step, 1) || 1;
    step = Math.max(step, Number.EPSILON);
    var ratio = Math.min(1, Math.max(0, (event.clientX - box.left) / box.width));
    var value = min + Math.round((ratio * (max - min)) / step) * step;
    input.value = String(Math.min(max, Math.max(min, value)));
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }

  // Fingers drive the slider directly and never scroll the page; mice keep the browser's own handling.
  function bindTouchRange(input, onStart, onFinish) {
    if (!input || input.dataset.touchRangeBound === '1') return;
    input.dataset.touchRangeBound = '1';
    var pointerId = null;
    input.addEventListener('pointerdown', function (event) {
      if (event.pointerType !== 'mouse') {
        pointerId = event.pointerId;
        try { input.setPointerCapture(pointerId); } catch (error) { /* the pointer is already gone */ }
        updateRangeFromPointer(input, event);
        event.preventDefault();
      }
      if (typeof onStart === 'function') onStart(input, event);
    });
    input.addEventListener('pointermove', function (event) {
      if (pointerId === null || event.pointerId !== pointerId) return;
      updateRangeFromPointer(input, event);
      event.preventDefault();
    });
    function finish(event) {
      if (pointerId !== null && event.pointerId === pointerId) {
        if (event.type === 'pointerup') updateRangeFromPointer(input, event);
        try { input.releasePointerCapture(pointerId); } catch (error) { /* already released */ }
        pointerId = null;
      }
      if (typeof onFinish === 'function') onFinish(input, event);
    }
    input.addEventListener('pointerup', finish);
    input.addEventListener('pointercancel', finish);
  }

  window.updateRangeFromPointer = updateRangeFromPointer;
  window.bindTouchRange = bindTouchRange;
})();
