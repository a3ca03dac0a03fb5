import { forwardRef, useRef, type FocusEvent, type InputHTMLAttributes, type MouseEvent } from "react";

export type TextInputProps = InputHTMLAttributes<HTMLInputElement>;

export const isNumericInput = (p: Pick<TextInputProps, "type" | "inputMode">) =>
  p.type === "number" || p.inputMode === "numeric" || p.inputMode === "decimal";

/** A numeric field selects its content on focus, so typing replaces the amount. */
export const TextInput = forwardRef<HTMLInputElement, TextInputProps>(function TextInput(
  { className = "", onFocus, onMouseDown, onMouseUp, ...rest },
  ref,
) {
  const numeric = isNumericInput(rest);
  // WebKit places the caret on the mouse-up of the click that focused the field, undoing the
  // selection; that one mouse-up is swallowed.
  const pressed = useRef(false);
  const focusedByClick = useRef(false);
  const handleMouseDown = (event: MouseEvent<HTMLInputElement>) => {
    pressed.current = true;
    onMouseDown?.(event);
  };
  const handleFocus = (event: FocusEvent<HTMLInputElement>) => {
    if (numeric) {
      event.currentTarget.select();
      focusedByClick.current = pressed.current;
    }
    onFocus?.(event);
  };
  const handleMouseUp = (event: MouseEvent<HTMLInputElement>) => {
    if (focusedByClick.current) event.preventDefault();
    pressed.current = focusedByClick.current = false;
    onMouseUp?.(event);
  };
  return (
    <input
      ref={ref}
      className={`w-full rounded-lg border border-gray-300 bg-white px-3 py-2 text-sm text-gray-900 outline-none focus:border-teal-600 focus:ring-2 focus:ring-teal-600/20 disabled:opacity-60 dark:border-gray-600 dark:bg-gray-800 dark:text-gray-100 ${numeric ? "no-spin" : ""} ${className}`}
      onMouseDown={handleMouseDown}
      onFocus={handleFocus}
      onMouseUp={handleMouseUp}
      {...rest}
    />
  );
});
