import { useEffect } from "react";

export const removeStaticSplash = () => document.getElementById("splash")?.remove();

/** The page's own splash, drawn by the application while it starts. */
export function Splash() {
  useEffect(removeStaticSplash, []);
  return (
    <div className="fixed inset-0 z-[9999] flex items-center justify-center bg-white">
      <img
        src="/kelvarind-brand.png"
        alt="Kelvarind — Aplikasi Point of Sale"
        draggable={false}
        className="h-auto w-72 max-w-[85vw]"
      />
    </div>
  );
}
