function setConsoleEmptyBrand(id, visible) {
  var element = document.getElementById(id);
  if (element) element.hidden = !visible;
}
