import { useEffect, useState } from "react";
import { formatDate, maskDate, parseDate } from "../../lib/format";
import { TextInput, type TextInputProps } from "./TextInput";

export interface DateInputProps extends Omit<TextInputProps, "value" | "onChange" | "type"> {
  /** YYYY-MM-DD or empty. */
  value: string;
  onChange: (value: string) => void;
}

/** dd/mm/yyyy typed with a digit mask; the owner holds YYYY-MM-DD. */
export function DateInput({ value, onChange, onBlur, ...rest }: DateInputProps) {
  const [text, setText] = useState(() => formatDate(value));
  useEffect(() => setText(formatDate(value)), [value]);

  return (
    <TextInput
      {...rest}
      type="text"
      inputMode="numeric"
      autoComplete="off"
      placeholder="dd/mm/yyyy"
      value={text}
      onChange={(event) => {
        const masked = maskDate(event.target.value);
        setText(masked);
        const parsed = masked.length === 10 ? parseDate(masked) : null;
        if (parsed) onChange(parsed);
      }}
      onBlur={(event) => {
        const parsed = parseDate(text);
        if (text.trim() === "") {
          setText("");
          onChange("");
        } else if (parsed) {
          setText(formatDate(parsed));
          onChange(parsed);
        } else {
          setText(formatDate(value));
        }
        onBlur?.(event);
      }}
    />
  );
}
