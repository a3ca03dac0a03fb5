// Stands in for the renderer, sanitiser and SVG reader that the PDF writer would load for its
// own HTML and SVG import, which this program never calls: they stay out of the bundle.
throw new Error("Modul ini tidak disertakan");
