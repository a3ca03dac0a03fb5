// A number field that shows an empty box for 0 (or for nothing) and keeps what is typed, such
// as "12." on the way to "12.5", while its owner holds the number.
import { useEffect, useState } from "react";
import { TextInput, type TextInputProps } from "./ui/TextInput";

export interface NumberInputProps extends Omit<TextInputProps, "value" | "onChange" | "type"> {
  value: number | undefined;
  /** The typed number; 0 (or undefined with `optional`) for an empty or unreadable text. */
  onChange: (value: number | undefined) => void;
  /** Empty stands for no number rather than 0. */
  optional?: boolean;
}

const show = (v: number | undefined) => (v === undefined || v === 0 ? "" : String(v));

function read(text: string, optional: boolean): number | undefined {
  if (text.trim() === "") return optional ? undefined : 0;
  const n = Number(text);
  if (Number.isFinite(n)) return n;
  return optional ? undefined : 0;
}

export function NumberInput({ value, onChange, optional = false, ...rest }: NumberInputProps) {
  const [text, setText] = useState(() => show(value));
  // A value changed from outside (a derived price, a reset) replaces the text.
  useEffect(() => {
    if (read(text, optional) !== value) setText(show(value));
  }, [value]);
  return (
    <TextInput
      {...rest}
      type="number"
      step="any"
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        onChange(read(e.target.value, optional));
      }}
    />
  );
}
