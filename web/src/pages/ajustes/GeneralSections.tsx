// Settings › Transcripción (the speech-models panel of the analysis area), Atajos de teclado and
// Licencias.
import { primaryNav } from '../../app/nav';
import { ModelsPanel } from '../../analysis/modelos/ModelsPanel';
import { Notice } from '../../events/kit';
import { KeyCombo, SettingsBlock, SettingsHeading, TableFrame } from './kit';

export function TranscriptionSection() {
  return (
    <>
      <SettingsHeading
        title="Transcripción"
        lead="La transcripción en la nube envía el audio de la grabación al servicio de Lumivale y solo se usa si la eliges. También puedes hacerla en tu equipo, sin conexión, con un modelo que descargas una vez."
      />
      <ModelsPanel />
    </>
  );
}

export const generalShortcuts: Array<[string, string]> = [
  ['Ctrl K', 'Buscar en tu biblioteca o ir a un módulo (⌘ K en macOS)'],
  ['Esc', 'Cerrar el diálogo o panel abierto'],
  ['Tab', 'Pasar al siguiente control; con Mayús, al anterior'],
  ['← →', 'Cambiar de pestaña u opción dentro de un grupo'],
];

export function ShortcutsSection() {
  return (
    <>
      <SettingsHeading
        title="Atajos de teclado"
        lead="Atajos generales de la aplicación. Cada módulo muestra los suyos junto a sus controles (teleprompter, línea de tiempo, editor)."
      />
      <SettingsBlock title="General">
        <TableFrame>
          <table className="lv-table">
            <thead>
              <tr>
                <th scope="col">Atajo</th>
                <th scope="col">Acción</th>
              </tr>
            </thead>
            <tbody>
              {generalShortcuts.map(([keys, action]) => (
                <tr key={keys}>
                  <td>
                    <KeyCombo keys={keys} />
                  </td>
                  <td className="wrap">{action}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </TableFrame>
      </SettingsBlock>
      <SettingsBlock title="Ir a un módulo" description="Pulsa G y, a continuación, la letra. No actúan mientras escribes en un campo.">
        <TableFrame>
          <table className="lv-table">
            <thead>
              <tr>
                <th scope="col">Atajo</th>
                <th scope="col">Módulo</th>
                <th scope="col">Para qué</th>
              </tr>
            </thead>
            <tbody>
              {primaryNav
                .filter((n) => n.shortcut)
                .map((n) => (
                  <tr key={n.route}>
                    <td>
                      <KeyCombo keys={n.shortcut!} />
                    </td>
                    <td>{n.label}</td>
                    <td className="wrap muted">{n.hint}</td>
                  </tr>
                ))}
            </tbody>
          </table>
        </TableFrame>
      </SettingsBlock>
    </>
  );
}

/**
 * What this build ships, each with its own licence (component, licence, use). The full list with
 * versions is docs/LICENSES.md; keep both in step.
 */
export const licenceRows: Array<[string, string, string]> = [
  ['GTK 3 y WebKitGTK', 'LGPL-2.1 o posterior; partes de WebKitGTK, BSD', 'Carcasa de la aplicación de escritorio'],
  ['React, React DOM, React Router, Zustand, TanStack Query', 'MIT', 'Interfaz'],
  ['Radix UI Tooltip', 'MIT', 'Comportamiento accesible de algunos controles'],
  ['Lexical', 'MIT', 'Editor de texto del escritorio de guiones'],
  ['docx', 'MIT', 'Exportación de guiones y publicaciones a Word (.docx)'],
  [
    'pdf-lib, @pdf-lib/fontkit, PptxGenJS y JSZip',
    'MIT (JSZip: MIT o GPL-3.0 o posterior, usada bajo MIT)',
    'Exportación de láminas y documentos (PDF y PPTX)',
  ],
  ['SQLite', 'Dominio público', 'Base de datos local'],
  ['libmicrohttpd', 'LGPL-2.1 o posterior', 'Servidor HTTP local del núcleo nativo, entre la ventana y el núcleo'],
  ['libcurl', 'licencia curl (tipo MIT)', 'Cliente HTTP del núcleo nativo (consultas bibliográficas, IA en la nube)'],
  ['nlohmann-json, {fmt}, spdlog, pugixml', 'MIT', 'Serialización, textos y registro del núcleo nativo'],
  ['tl::expected', 'CC0-1.0', 'Resultados y errores del núcleo nativo'],
  ['libsecret', 'LGPL-2.1 o posterior', 'Claves de los proveedores en el llavero del sistema'],
  ['ICU', 'Licencia Unicode', 'Texto en español: mayúsculas, letras y segmentación'],
  ['PCRE2', 'BSD-3-Clause', 'Detector de privacidad'],
  ['OpenSSL', 'Apache-2.0', 'SHA-256 y conexiones cifradas'],
  ['valijson', 'BSD-2-Clause', 'Validación de salidas de la IA'],
  ['libzip', 'BSD-3-Clause', 'Lectura y escritura de documentos Word (.docx)'],
  ['FreeType', 'FreeType License (FTL)', 'Inspección de tipografías importadas y monograma de la marca'],
  ['Brotli', 'MIT', 'Interfaz comprimida dentro del programa y tipografías WOFF2'],
  ['IBM Plex Sans, IBM Plex Mono e IBM Plex Serif', 'SIL Open Font License 1.1', 'Tipografías, empaquetadas en la aplicación'],
  [
    'FFmpeg y ffprobe (programas incluidos en el instalador)',
    'GPL-2.0 o posterior (compilación de Debian con x264)',
    'Captura, render y exportación. Se ejecutan como programas aparte; más abajo, su origen y cómo obtener el código fuente.',
  ],
  [
    'Tesseract OCR (herramienta externa, no incluida)',
    'Apache-2.0',
    'Lectura local de texto en fotogramas. Si no está instalada, Ajustes › Capacidades lo indica.',
  ],
  [
    'Poppler pdftotext (herramienta externa, no incluida)',
    'GPL-2.0 o GPL-3.0',
    'Importar el texto de un PDF. Sin ella, pega el texto o importa DOCX o Markdown.',
  ],
  ['whisper.cpp (modelos descargables)', 'MIT', 'Transcripción local; cada modelo declara su licencia en Ajustes › Transcripción'],
];

export function LicencesSection() {
  return (
    <>
      <SettingsHeading
        title="Licencias"
        lead="Lumivale se apoya en software libre. Esta es la lista de componentes principales; el inventario completo, con versiones, se mantiene en la documentación del proyecto (docs/LICENSES.md)."
      />
      <SettingsBlock title="Componentes de terceros">
        <TableFrame>
          <table className="lv-table">
            <thead>
              <tr>
                <th scope="col">Componente</th>
                <th scope="col">Licencia</th>
                <th scope="col">Uso en Lumivale</th>
              </tr>
            </thead>
            <tbody>
              {licenceRows.map(([component, licence, use]) => (
                <tr key={component}>
                  <th scope="row">{component}</th>
                  <td>{licence}</td>
                  <td className="wrap">{use}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </TableFrame>
      </SettingsBlock>
      <SettingsBlock
        title="FFmpeg incluido"
        description="Para que Lumivale funcione sin instalar nada más, el instalador trae FFmpeg y ffprobe."
      >
        <p>
          Son las compilaciones de FFmpeg de Debian, con x264 y otras bibliotecas libres, distribuidas sin modificar bajo la
          Licencia Pública General de GNU, versión 2 o posterior. Lumivale las ejecuta como programas independientes (
          <span className="mono">lumivale-ffmpeg</span> y <span className="mono">lumivale-ffprobe</span>, junto al
          ejecutable); la GPL se aplica a esos programas, no al resto de Lumivale.
        </p>
        <p>
          Origen: en Linux, los paquetes <span className="mono">ffmpeg</span> de Debian 12 (FFmpeg 5.1); otras plataformas
          todavía no tienen instalador. El texto de la licencia y los detalles de la versión están en la carpeta{' '}
          <span className="mono">licencias</span> de la instalación, en los documentos{' '}
          <span className="mono">LEEME-FFmpeg.txt</span> y <span className="mono">GPL-2.0.txt</span>.
        </p>
        <p>
          Tienes derecho a recibir el código fuente correspondiente de estos programas. Se publica junto a los instaladores
          de Lumivale, en el mismo sitio de descarga.
        </p>
        <p className="muted">
          FFmpeg incluye codificadores de formatos, como H.264 y AAC, que pueden estar sujetos a patentes en algunos
          países. La licencia de FFmpeg no concede derechos de patente.
        </p>
      </SettingsBlock>
      <Notice tone="info" title="Sin garantías de cumplimiento normativo">
        Lumivale no está certificado ni auditado respecto al RGPD ni a ninguna otra norma. Ayuda a trabajar con cuidado, pero
        la responsabilidad sobre los datos y los contenidos es tuya y de tu institución.
      </Notice>
    </>
  );
}
